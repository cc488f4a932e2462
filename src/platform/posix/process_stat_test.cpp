#include "platform/posix/process_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

// The fields after the state, up to the thread count and a little beyond, as the kernel writes them.
std::string tail(int threads) {
  return " 1 8944 3986 0 -1 4227084 127 0 1 0 0 0 0 0 20 0 " + std::to_string(threads) + " 0 33665 0 0";
}

TEST(ProcessStat, StateAndThreadsComeAfterTheLastParenthesis) {
  struct Case {
    std::string line;
    std::string expected;  // state letter and thread count, "ended" or "runs", or "none"
  };
  const Case cases[] = {
      {"9050 (valheim.exe) Z" + tail(1), "Z 1 ended"},
      {"9050 (valheim.exe) X" + tail(1), "X 1 ended"},
      {"9050 (valheim.exe) x" + tail(0), "x 0 ended"},
      {"9050 (valheim.exe) S" + tail(31), "S 31 runs"},
      {"9050 (valheim.exe) R" + tail(1), "R 1 runs"},
      {"9050 (valheim.exe) D" + tail(1), "D 1 runs"},
      // The first thread ended, a second one still runs.
      {"8960 (valheim.exe) Z" + tail(2), "Z 2 runs"},
      // Command names may hold spaces and parentheses, even ") Z ": only the last ")" ends the name.
      {"12 (a) Z (b) S" + tail(4), "S 4 runs"},
      {"12 (valheim.exe) R) Z" + tail(1), "Z 1 ended"},
      {"12 ()) Z" + tail(1), "Z 1 ended"},
      {"12 ( ) ) R (x)) X" + tail(1), "X 1 ended"},
      {"12 () S" + tail(1), "S 1 runs"},
      {"12 (valheim.exe Z" + tail(1), "none"},
      {"12 (valheim.exe)", "none"},
      {"12 (valheim.exe) ", "none"},
      {"12 (valheim.exe) Z", "none"},
      {"12 (valheim.exe) ZZ" + tail(1), "none"},
      {"12 (valheim.exe)  Z" + tail(1), "none"},
      {"12 (valheim.exe) Z 1 2 3", "none"},
      // The line may end right after the thread count.
      {"12 (valheim.exe) Z 1 8944 3986 0 -1 4227084 127 0 1 0 0 0 0 0 20 0 1", "Z 1 ended"},
      {"12 (valheim.exe) Z 1 8944 3986 0 -1 4227084 127 0 1 0 0 0 0 0 20 0 one", "none"},
      {"12 (valheim.exe) Z 1 8944 3986 0 -1 4227084 127 0 1 0 0 0 0 0 20 0 -1", "none"},
  };
  for (const Case& c : cases) {
    const std::optional<ProcessStat> stat = parse_process_stat(c.line);
    const std::string got = stat ? std::string(1, stat->state) + " " + std::to_string(stat->threads) +
                                       (has_ended(*stat) ? " ended" : " runs")
                                 : "none";
    EXPECT_EQ(got, c.expected) << c.line;
  }
}

}  // namespace
}  // namespace kvr
