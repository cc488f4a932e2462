/*
 * Parses a /proc stat line into the state letter and the thread count, then judges from those two
 * whether the process has ended. parse_process_stat skips past the last ')' and walks the
 * space-separated fields, giving nothing on any break in shape; has_ended reads only its result.
 */
#include "platform/posix/process_stat.h"

#include <charconv>

namespace kvr {

std::optional<ProcessStat> parse_process_stat(std::string_view line) {
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(name_end + 1);
  // Field 3 (the state) is the first after the name; field 20 (the thread count) the eighteenth.
  constexpr int kThreadsField = 18;
  ProcessStat stat;
  for (int field = 1; field <= kThreadsField; ++field) {
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(1);
    const std::string_view value = rest.substr(0, rest.find(' '));
    rest.remove_prefix(value.size());
    // Each field must follow exactly one space. A double space yields an empty value, which is
    // refused here.
    if (value.empty()) return std::nullopt;
    if (field == 1) {
      if (value.size() != 1) return std::nullopt;
      stat.state = value[0];
    } else if (field == kThreadsField) {
      const auto [end, fault] = std::from_chars(value.data(), value.data() + value.size(), stat.threads);
      if (fault != std::errc() || end != value.data() + value.size()) return std::nullopt;
    }
  }
  return stat;
}

bool has_ended(const ProcessStat& stat) {
  if (stat.state == 'X' || stat.state == 'x') return true;
  return stat.state == 'Z' && stat.threads <= 1;
}

}  // namespace kvr
