#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/system_error.h"

namespace kvr {
namespace {

class PosixConnection final : public LoopbackConnection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { ::close(fd_); }
  PosixConnection(const PosixConnection&) = delete;
  PosixConnection& operator=(const PosixConnection&) = delete;

  Result<std::size_t> receive(std::span<std::byte> buffer) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return system_error(errno);
    }
  }

  Result<void> send(std::span<const std::byte> bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a client that hung up must fail the send, not kill the test process with SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), 65536), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return ok();
  }

  void shut_down() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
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
  PosixListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~PosixListener() override { ::close(fd_); }
  PosixListener(const PosixListener&) = delete;
  PosixListener& operator=(const PosixListener&) = delete;

  std::uint16_t port() const override { return port_; }

  Result<std::unique_ptr<LoopbackConnection>> accept() override {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        const timeval limit{kSendStallLimitMilliseconds / 1000, (kSendStallLimitMilliseconds % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        return std::unique_ptr<LoopbackConnection>(std::make_unique<PosixConnection>(fd));
      }
      if (errno != EINTR) return system_error(errno);
    }
  }

 private:
  int fd_;
  std::uint16_t port_;
};

}  // namespace

Result<std::unique_ptr<LoopbackListener>> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_error(errno);
  sockaddr_in address = loopback_address(0);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error(code);
  }
  return std::unique_ptr<LoopbackListener>(std::make_unique<PosixListener>(fd, ntohs(address.sin_port)));
}

Result<std::unique_ptr<LoopbackConnection>> connect_to_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_error(errno);
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error(code);
  }
  return std::unique_ptr<LoopbackConnection>(std::make_unique<PosixConnection>(fd));
}

}  // namespace kvr
