/*
 * Checks that check_interrupt succeeds before a stop is requested and afterwards returns only the
 * interrupted message.
 */
#include "network/interrupted.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_interrupt.h"

namespace kvr {
namespace {

TEST(CheckInterrupt, GoesOnUntilAStopIsRequestedThenEndsWithThePlayersMessage) {
  FakeInterrupt interrupt;
  EXPECT_TRUE(check_interrupt(interrupt).has_value());
  interrupt.request();
  Result<void> checked = check_interrupt(interrupt);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().to_string(), "Arret demande : aucun fichier du jeu modifie");
  // One message means no context was wrapped around kInterruptedMessage.
  EXPECT_EQ(checked.error().messages().size(), 1u);
}

}  // namespace
}  // namespace kvr
