/*
 * Gives tests a TCP pair over IPv4 loopback. listen_on_loopback binds a listener to a port the
 * kernel picks, and connect_to_loopback dials that port. Every socket sits in an owning descriptor
 * inside a connection object that receives, sends whole buffers and shuts down. Accepted
 * connections get a send timeout, so a peer that stops reading makes a send fail instead of
 * blocking forever.
 */
#include "platform/testing/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

class PosixConnection final : public LoopbackConnection {
 public:
  explicit PosixConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> receive(std::span<std::byte> buffer) override {
    // Returns the count from a single recv, so a large buffer may come back only partly filled.
    // Zero means the peer closed its side.
    const ssize_t n = retry_on_interrupt([&] { return ::recv(fd_.get(), buffer.data(), buffer.size(), 0); });
    if (n < 0) return system_error(errno);
    return static_cast<std::size_t>(n);
  }

  Result<void> send(std::span<const std::byte> bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a client that hung up must fail the send, not kill the test process with SIGPIPE.
      const ssize_t n = retry_on_interrupt(
          [&] { return ::send(fd_.get(), bytes.data(), std::min<std::size_t>(bytes.size(), 65536), MSG_NOSIGNAL); });
      if (n < 0) return system_error(errno);
      // A partial send moves the span past the bytes written and loops on the rest. For example,
      // 100000 bytes go out as at most 65536, then the rest.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return ok();
  }

  void shut_down() override { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  UniqueFd fd_;
};

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class PosixListener final : public LoopbackListener {
 public:
  PosixListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

  std::uint16_t port() const override { return port_; }

  Result<std::unique_ptr<LoopbackConnection>> accept() override {
    UniqueFd fd(retry_on_interrupt([&] { return ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC); }));
    if (!fd.valid()) return system_error(errno);
    // Splits the millisecond limit into seconds and microseconds for timeval. A limit of 2500
    // would become {2, 500000}.
    const timeval limit{kSendStallLimitMilliseconds / 1000, (kSendStallLimitMilliseconds % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return std::unique_ptr<LoopbackConnection>(std::make_unique<PosixConnection>(std::move(fd)));
  }

 private:
  UniqueFd fd_;
  std::uint16_t port_;
};

}  // namespace

Result<std::unique_ptr<LoopbackListener>> listen_on_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_error(errno);
  // Port 0 lets the kernel choose a free port. getsockname then writes the bound address back,
  // which is why size is passed by pointer.
  sockaddr_in address = loopback_address(0);
  socklen_t size = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 16) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return system_error(errno);
  }
  return std::unique_ptr<LoopbackListener>(std::make_unique<PosixListener>(std::move(fd), ntohs(address.sin_port)));
}

Result<std::unique_ptr<LoopbackConnection>> connect_to_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_error(errno);
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return system_error(errno);
  return std::unique_ptr<LoopbackConnection>(std::make_unique<PosixConnection>(std::move(fd)));
}

}  // namespace kvr
