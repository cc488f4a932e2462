/*
 * Gives UniqueFd moves that leave the source owning nothing, and write_all a loop over short and
 * interrupted writes.
 */
#include "platform/posix/descriptors.h"

#include <unistd.h>

#include <utility>

namespace kvr {

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // A self-move must keep the descriptor, not close it and then hold it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retry_on_interrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return errno;
    // A short write, say 3 of 10 bytes, drops those 3 and sends the other 7 next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace kvr
