// Test support: the system's process list narrowed to the processes a test started, so that a valheim.exe that
// something else runs on the machine (another user's, another test run's) cannot change a test's answer.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "platform/process_list.h"

namespace kvr {

class StartedProcesses final : public ProcessList {
 public:
  StartedProcesses() = default;

  void add(std::uint32_t id) { ids_.insert(id); }

  // The real walk, with every process the test did not start passed over.
  Result<bool> any_process(const ProcessVisitor& visit) override {
    return inner_->any_process([&](const RunningProcess& process) -> Result<bool> {
      if (!ids_.contains(process.id)) return false;
      return visit(process);
    });
  }
  Result<ProgramFile> program_file(const RunningProcess& process) override { return inner_->program_file(process); }

 private:
  std::unique_ptr<ProcessList> inner_ = make_process_list();
  std::set<std::uint32_t> ids_;
};

}  // namespace kvr
