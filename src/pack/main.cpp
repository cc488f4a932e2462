// Process entry of kvr-pack: makes the real services and hands the run to the command.
#include <memory>

#include "pack/pack_command.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/random_source.h"
#include "platform/system_libraries.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // Before anything loads a library: a DLL beside the .exe (a mod loader's winhttp.dll) must never be loaded.
  kvr::use_system_libraries_only();
  std::unique_ptr<kvr::Interrupt> interrupt = kvr::make_interrupt();
  std::unique_ptr<kvr::Console> console = kvr::make_console(*interrupt);
  std::unique_ptr<kvr::FileSystem> files = kvr::make_file_system();
  std::unique_ptr<kvr::FileReader> reader = kvr::make_file_reader();
  std::unique_ptr<kvr::RandomSource> random = kvr::make_random_source();
  return kvr::run_pack_command(kvr::command_line_arguments(argc, argv),
                               {*console, *files, *reader, *random, *interrupt, kvr::check_tls_1_2});
}
