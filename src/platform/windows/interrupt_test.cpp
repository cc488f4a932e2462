#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

namespace kvr {
namespace {

// The handler runs on a thread the system starts for the event: wait for it, within a bound that only keeps a
// broken build from hanging.
bool seen(const Interrupt& interrupt) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!interrupt.requested() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return interrupt.requested();
}

TEST(WindowsInterrupt, ConsoleBreakIsRecordedAndTheProcessGoesOn) {
  std::unique_ptr<Interrupt> interrupt = make_interrupt();
  EXPECT_FALSE(interrupt->requested());
  // Every process of this console gets the event; a process that has none cannot send one.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    GTEST_SKIP() << "no console to send an event through (error " << ::GetLastError() << ")";
  }
  ASSERT_TRUE(seen(*interrupt));
  Result<void> checked = check_interrupt(*interrupt);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().to_string(), "Arret demande : aucun fichier du jeu modifie");
}

}  // namespace
}  // namespace kvr
