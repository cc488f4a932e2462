/*
 * Checks how an Error prints its chain, and that only an OS error flagged as not found makes
 * is_not_found true.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(Error, PrintsChainOutermostFirstWithOsErrorLast) {
  struct Case {
    Error error;
    std::string expected;
  };
  // Each case chains context calls on a temporary; the last context added prints first, as the
  // outer/inner case shows.
  const Case cases[] = {
      {Error("Numero hors liste"), "Numero hors liste"},
      {Error("invalid digit found in string").context("Numero invalide"),
       "Numero invalide: invalid digit found in string"},
      {Error(OsError{2, "No such file or directory", true}).context("Dossier Valheim introuvable"),
       "Dossier Valheim introuvable: No such file or directory (os error 2)"},
      {Error(OsError{5, "Access is denied.", false}), "Access is denied. (os error 5)"},
      {Error(OsError{13, "Permission denied", false}).context("inner").context("outer"),
       "outer: inner: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.expected);
  }
}

TEST(Error, NotFoundComesOnlyFromTheOsError) {
  EXPECT_TRUE(Error(OsError{2, "x", true}).context("a").is_not_found());
  EXPECT_FALSE(Error(OsError{13, "x", false}).is_not_found());
  // A message that reads like the system's text is still not a not-found error, because only the
  // OS error's flag counts.
  EXPECT_FALSE(Error("No such file or directory").is_not_found());
}

}  // namespace
}  // namespace kvr
