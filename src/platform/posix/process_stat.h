// Reading a process's line in /proc/<id>/stat: how the process list tells a process that has ended but is still
// listed (a zombie, until its parent collects it) from one that runs. POSIX (Linux) side only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvr {

struct ProcessStat {
  char state = '?';  // R, S, D, Z, X, ... as the kernel writes it
  std::uint64_t threads = 0;
};

// The state (third field) and the thread count (twentieth) of a stat line. The second field, the command name in
// parentheses, may itself hold spaces and parentheses, so the fields are counted from the line's last ")". Nothing
// for a line not of that shape.
std::optional<ProcessStat> parse_process_stat(std::string_view line);

// True for a process that runs nothing any more: dead (X, or x on older kernels), or a zombie (Z) counted with one
// thread, its own ended one. A process whose first thread ended while others go on shows Z too, with those threads
// counted: it still runs.
bool has_ended(const ProcessStat& stat);

}  // namespace kvr
