#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <string_view>

namespace kvr {
namespace {

struct StopSignal {
  int number;
  const char* name;
};
constexpr StopSignal kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// The tests start from the system's default handling, whatever this process was started with: a run started as a
// background job or under nohup has SIGINT or SIGHUP ignored, which the service rightly keeps so.
class PosixInterrupt : public testing::Test {
 protected:
  void SetUp() override {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      ASSERT_EQ(::sigaction(kStopSignals[i].number, &fallback, &inherited_[i]), 0);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i].number, &inherited_[i], nullptr);
  }

 private:
  struct sigaction inherited_[std::size(kStopSignals)]{};
};

TEST_F(PosixInterrupt, EachStopSignalIsRecordedAndTheProcessGoesOn) {
  for (const StopSignal& stop : kStopSignals) {
    std::unique_ptr<Interrupt> interrupt = make_interrupt();
    EXPECT_FALSE(interrupt->requested()) << stop.name;
    ::raise(stop.number);
    EXPECT_TRUE(interrupt->requested()) << stop.name;
  }
}

// Runs the requests of `script` in a new process: 'o' a request outside any critical stretch, 'c' one inside (a
// stretch spans consecutive 'c's). Exits with 0 when the process got to the end.
[[noreturn]] void play(std::string_view script, std::string_view notice = {}) {
  std::unique_ptr<Interrupt> interrupt = make_interrupt();
  interrupt->set_critical_notice(notice);
  std::optional<CriticalSection> stretch;
  for (const char step : script) {
    if (step == 'c' && !stretch) stretch.emplace(*interrupt);
    if (step == 'o') stretch.reset();
    ::raise(SIGINT);
  }
  ::_exit(interrupt->requested() ? 0 : 8);
}

TEST_F(PosixInterrupt, ASecondRequestEndsTheProcessOnlyDuringACriticalStretch) {
  struct Case {
    const char* script;
    int exit_code;
  };
  const Case cases[] = {{"ooo", 0}, {"c", 0}, {"co", 0}, {"coo", 0}, {"cc", 1}, {"oc", 1}};
  for (const Case& c : cases) {
    EXPECT_EXIT(play(c.script), testing::ExitedWithCode(c.exit_code), "") << c.script;
  }
}

// The first request inside a stretch is told at once on the error stream; one outside, or a later one, is not.
TEST_F(PosixInterrupt, FirstRequestDuringACriticalStretchIsToldAtOnce) {
  struct Case {
    const char* script;
    int exit_code;
    const char* error;  // a regular expression for the whole error stream
  };
  const Case cases[] = {{"c", 0, "^finishing first\n$"},
                        {"cc", 1, "^finishing first\n$"},
                        {"co", 0, "^finishing first\n$"},
                        {"o", 0, "^$"},
                        {"oc", 1, "^$"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(play(c.script, "finishing first\n"), testing::ExitedWithCode(c.exit_code), c.error) << c.script;
  }
}

TEST_F(PosixInterrupt, SignalIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  {
    std::unique_ptr<Interrupt> interrupt = make_interrupt();
    ::raise(SIGHUP);
    EXPECT_FALSE(interrupt->requested());
  }
  ::sigaction(SIGHUP, &before, nullptr);
}

TEST_F(PosixInterrupt, PreviousHandlingComesBackWithTheObject) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  { std::unique_ptr<Interrupt> interrupt = make_interrupt(); }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace kvr
