// Process entry: makes the real services and hands the run to the frame.
#include <memory>

#include "main/frame.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  std::unique_ptr<kvr::Console> console = kvr::make_console();
  std::unique_ptr<kvr::FileSystem> files = kvr::make_file_system();
  std::unique_ptr<kvr::FileReader> reader = kvr::make_file_reader();
  return kvr::run_frame(kvr::command_line_arguments(argc, argv), {*console, *files, *reader});
}
