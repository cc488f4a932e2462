// The running processes: which programs run, and from which file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace kvr {

struct RunningProcess {
  std::uint32_t id = 0;
  // The executable's file name as the system lists it, in UTF-8 (Windows: the snapshot's name, with U+FFFD for
  // unpaired surrogates; Linux: the kernel's command name, at most 15 bytes).
  std::string name;
};

class ProcessList {
 public:
  virtual ~ProcessList() = default;

  // A snapshot of the processes running now, in the system's order. On failure the error's outermost message names
  // the step that failed: "creating process snapshot", "reading first process snapshot entry" (an empty list
  // included) or "reading next process snapshot entry", in front of the system's error.
  virtual Result<std::vector<RunningProcess>> running_processes() = 0;

  // The full path of the program file of process `id` (Windows: QueryFullProcessImageNameW, Win32 form; Linux: the
  // target of /proc/<id>/exe). std::nullopt when the system will not tell: access to the process was refused, or
  // the path could not be read. Fails with the system's error when the process could not be looked at for another
  // reason (for example, it has ended).
  virtual Result<std::optional<std::filesystem::path>> image_path(std::uint32_t id) = 0;
};

std::unique_ptr<ProcessList> make_process_list();

}  // namespace kvr
