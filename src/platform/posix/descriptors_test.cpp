/*
 * Tests that UniqueFd closes its descriptor exactly once after moves and on reassignment, and that
 * retry_on_interrupt repeats a call only while it fails with EINTR.
 */
#include "platform/posix/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace kvr {
namespace {

// F_GETFD fails on a descriptor number that is not open, so this tells whether it is still open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsOnceWhereverItWasMoved) {
  int raw = -1;
  {
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first.valid());
    raw = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_TRUE(is_open(raw));
  }
  // Only the end of the scope closes raw: first and second were left holding -1 and closed
  // nothing.
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ClosesItsOwnWhenGivenAnother) {
  UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd replaced(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int old = replaced.get();
  const int moved = kept.get();
  replaced = std::move(kept);
  EXPECT_FALSE(is_open(old));
  EXPECT_EQ(replaced.get(), moved);
  EXPECT_TRUE(is_open(moved));
}

TEST(RetryOnInterrupt, CallsAgainOnlyWhileInterrupted) {
  struct Case {
    int failures_before_success;
    int failing_errno;
    int expected_calls;
    int expected_result;
  };
  // With three EINTR failures there are four calls and the result is 7. An EAGAIN failure stops
  // after one call, with -1 and errno left as EAGAIN.
  const Case cases[] = {
      {0, EINTR, 1, 7},
      {3, EINTR, 4, 7},
      {1, EAGAIN, 1, -1},
  };
  for (const Case& c : cases) {
    int calls = 0;
    const int result = retry_on_interrupt([&] {
      if (calls++ < c.failures_before_success) {
        errno = c.failing_errno;
        return -1;
      }
      return 7;
    });
    EXPECT_EQ(calls, c.expected_calls) << c.failures_before_success << " " << c.failing_errno;
    EXPECT_EQ(result, c.expected_result);
    if (result == -1) {
      EXPECT_EQ(errno, c.failing_errno);
    }
  }
}

}  // namespace
}  // namespace kvr
