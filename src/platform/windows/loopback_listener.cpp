#include "platform/testing/loopback_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>

#include "platform/windows/system_error.h"

namespace kvr {
namespace {

// Winsock must be started once per process before the first socket; it stays up until the process ends.
Result<void> start_winsock() {
  // The static is set up once, even under concurrent first calls; a failed start is kept, so every
  // later call reports the same code without trying again.
  static const int status = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  // WSAStartup returns its error itself rather than through WSAGetLastError, so the status is the
  // code.
  if (status != 0) return system_error(static_cast<DWORD>(status));
  return ok();
}

class WinsockConnection final : public LoopbackConnection {
 public:
  explicit WinsockConnection(SOCKET socket) : socket_(socket) {}
  ~WinsockConnection() override { shut_down(); }
  WinsockConnection(const WinsockConnection&) = delete;
  WinsockConnection& operator=(const WinsockConnection&) = delete;

  // recv returns 0 when the peer has closed its side, so a result of 0 means end of stream, not an
  // empty read.
  Result<std::size_t> receive(std::span<std::byte> buffer) override {
    const int n = ::recv(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (n == SOCKET_ERROR) return system_error(static_cast<DWORD>(::WSAGetLastError()));
    return static_cast<std::size_t>(n);
  }

  // send may take fewer bytes than offered, so the span moves on by what was taken; e.g. 150000
  // bytes go as pieces of 65536, 65536 and 18928 when each is taken whole. A send that runs past
  // the socket's time limit ends the loop with its Winsock error.
  Result<void> send(std::span<const std::byte> bytes) override {
    while (!bytes.empty()) {
      const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 65536));
      const int n = ::send(socket_, reinterpret_cast<const char*>(bytes.data()), piece, 0);
      if (n == SOCKET_ERROR) return system_error(static_cast<DWORD>(::WSAGetLastError()));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return ok();
  }

  // Under Wine, shutdown() leaves a send blocked on another thread waiting; closing the socket releases it, as
  // closesocket() cancels blocking calls on Windows.
  void shut_down() override {
    // The exchange lets only one caller close the socket, even when another thread calls shut_down
    // while the destructor runs; later calls get INVALID_SOCKET and fail with an error.
    const SOCKET socket = socket_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET) ::closesocket(socket);
  }

 private:
  std::atomic<SOCKET> socket_;
};

// The port is given in host order; port 0 lets bind choose a free one.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

class WinsockListener final : public LoopbackListener {
 public:
  WinsockListener(SOCKET socket, std::uint16_t port) : socket_(socket), port_(port) {}
  ~WinsockListener() override { ::closesocket(socket_); }
  WinsockListener(const WinsockListener&) = delete;
  WinsockListener& operator=(const WinsockListener&) = delete;

  std::uint16_t port() const override { return port_; }

  Result<std::unique_ptr<LoopbackConnection>> accept() override {
    // The peer's address is not asked for; the call blocks until a client connects.
    const SOCKET socket = ::accept(socket_, nullptr, nullptr);
    if (socket == INVALID_SOCKET) return system_error(static_cast<DWORD>(::WSAGetLastError()));
    // Wine keeps a WinHTTP connection whose body was abandoned open for a while; without a limit the server's send
    // to it would block until then. Small pieces give each its own limit.
    const DWORD limit = kSendStallLimitMilliseconds;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    return std::unique_ptr<LoopbackConnection>(std::make_unique<WinsockConnection>(socket));
  }

 private:
  SOCKET socket_;
  std::uint16_t port_;
};

}  // namespace

Result<std::unique_ptr<LoopbackListener>> listen_on_loopback() {
  if (auto started = start_winsock(); !started) return std::move(started.error());
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return system_error(static_cast<DWORD>(::WSAGetLastError()));
  // Port 0 makes bind pick a free port; getsockname then writes the chosen one back into address,
  // and ntohs below turns it into host order.
  sockaddr_in address = loopback_address(0);
  int size = sizeof address;
  // The steps stop at the first failure; the backlog of 16 is how many unaccepted clients may
  // wait.
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 16) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The error code is read before closesocket, which could replace it with its own.
    const DWORD code = static_cast<DWORD>(::WSAGetLastError());
    ::closesocket(socket);
    return system_error(code);
  }
  return std::unique_ptr<LoopbackListener>(std::make_unique<WinsockListener>(socket, ::ntohs(address.sin_port)));
}

Result<std::unique_ptr<LoopbackConnection>> connect_to_loopback(std::uint16_t port) {
  if (auto started = start_winsock(); !started) return std::move(started.error());
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return system_error(static_cast<DWORD>(::WSAGetLastError()));
  const sockaddr_in address = loopback_address(port);
  // connect blocks until the listener queues the connection or the system refuses it.
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const DWORD code = static_cast<DWORD>(::WSAGetLastError());
    ::closesocket(socket);
    return system_error(code);
  }
  return std::unique_ptr<LoopbackConnection>(std::make_unique<WinsockConnection>(socket));
}

}  // namespace kvr
