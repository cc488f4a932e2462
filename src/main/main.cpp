// Process entry: makes the real services and hands the run to the frame.
#include <memory>

#include "main/frame.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/process_list.h"
#include "platform/random_source.h"
#include "platform/registry.h"
#include "platform/run_id_source.h"
#include "platform/system_libraries.h"
#include "platform/text.h"
#include "process/steam_discovery.h"

int main(int argc, char** argv) {
  // Before anything loads a library: a DLL beside the .exe (a mod loader's winhttp.dll) must never be loaded.
  kvr::use_system_libraries_only();
  // First, so that a stop from now on is the run's to handle, and last to go.
  std::unique_ptr<kvr::Interrupt> interrupt = kvr::make_interrupt();
  std::unique_ptr<kvr::Console> console = kvr::make_console(*interrupt);
  const kvr::HeldFileNotice held_file = [&console](const std::filesystem::path& file) {
    console->write(kvr::held_file_line(file));
  };
  std::unique_ptr<kvr::FileSystem> files = kvr::make_file_system(held_file);
  std::unique_ptr<kvr::FileReader> reader = kvr::make_file_reader(held_file);
  std::unique_ptr<kvr::Registry> registry = kvr::make_registry();
  std::unique_ptr<kvr::Environment> environment = kvr::make_environment();
  std::unique_ptr<kvr::InstallFinder> installs = kvr::make_install_finder(*registry, *environment, *files, *reader);
  std::unique_ptr<kvr::ProcessList> processes = kvr::make_process_list();
  std::unique_ptr<kvr::FileLocks> locks = kvr::make_file_locks();
  std::unique_ptr<kvr::RandomSource> random = kvr::make_random_source();
  std::unique_ptr<kvr::RunIdSource> run_ids = kvr::make_run_id_source();
  return kvr::run_frame(kvr::command_line_arguments(argc, argv), {*console, *files, *reader, *installs, *processes,
                                                                  *locks, *random, *run_ids, *environment, *interrupt});
}
