// One run of the tool from the command line to the exit code: options, banner, game folder, mode, error line, pause.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "main/frame_services.h"

namespace kvr {

// Runs the tool on `arguments` (those after the program name) and returns the process exit code: 0 for a normal end,
// help or version; 1 after an error, printed once as "\nERREUR : " and the error chain on standard error; 2 for a
// command line the parser rejects. Started with no argument at all, it waits for Enter before returning, unless the
// parser ended the run.
int run_frame(const std::vector<std::string>& arguments, FrameServices services);

// The line that tells the player that a file operation waits for another program to let go of `file` (an antivirus
// scanner inspecting a file just written, an editor, a second run sharing the cache), with its line feed.
std::string held_file_line(const std::filesystem::path& file);

}  // namespace kvr
