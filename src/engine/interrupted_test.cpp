/*
 * Checks that check_interrupt succeeds until a stop is requested and then yields the player's
 * single-message error, and that worded_stop rewrites only real stop requests.
 */
#include "engine/interrupted.h"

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
  // One message means no context is stacked on the player's wording.
  EXPECT_EQ(checked.error().messages().size(), 1u);
}

TEST(WordedStop, WordsOnlyAStopRequestFromBelow) {
  EXPECT_EQ(worded_stop(stop_request_error()).to_string(), "Arret demande : aucun fichier du jeu modifie");
  // Text that merely reads like a stop is not a stop request and stays as written.
  EXPECT_EQ(worded_stop(Error("stop requested").context("Telechargement")).to_string(),
            "Telechargement: stop requested");
  EXPECT_EQ(worded_stop(Error(OsError{5, "Access is denied.", false})).to_string(), "Access is denied. (os error 5)");
}

}  // namespace
}  // namespace kvr
