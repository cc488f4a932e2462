// Test support: a program started for a test and ended with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace kvr {

class ChildProcess {
 public:
  // Ends the program at once (POSIX SIGKILL, Windows TerminateProcess) and waits until it is gone.
  virtual ~ChildProcess() = default;
  virtual std::uint32_t id() const = 0;
};

// Starts `program` with `arguments`, its standard streams on the null device, its environment this process's plus
// `environment` ("NAME=value" entries; POSIX only, Windows refuses any). A bare file name is looked up as the
// system's shell would (POSIX: the folders of PATH; Windows: the system folders, then PATH). Fails with the system's
// error.
Result<std::unique_ptr<ChildProcess>> start_child_process(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment = {});

}  // namespace kvr
