// A plain TCP listener on 127.0.0.1, for tests that need a local server. Linked only into test binaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"

namespace kvr {

inline constexpr int kSendStallLimitMilliseconds = 2000;

// One accepted connection; closed when destroyed.
class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;
  // Reads up to buffer.size() bytes; 0 means the peer closed its side. Fails with the system's error.
  virtual Result<std::size_t> receive(std::span<std::byte> buffer) = 0;
  // Sends every byte or fails with the system's error: a peer that went away, or one that has taken nothing for
  // kSendStallLimitMilliseconds (a test server must not wait for ever on a client that neither reads nor closes).
  virtual Result<void> send(std::span<const std::byte> bytes) = 0;
  // Ends both directions at once; a receive() or send() blocked on another thread returns. Safe to call from any
  // thread while the connection exists.
  virtual void shut_down() = 0;
};

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  // The port the system chose.
  virtual std::uint16_t port() const = 0;
  // Waits for the next connection. Fails with the system's error.
  virtual Result<std::unique_ptr<LoopbackConnection>> accept() = 0;
};

// Listens on 127.0.0.1 with a port chosen by the system (port 0). A thread blocked in accept() is released by
// connecting to the port (connect_to_loopback) before the listener is destroyed.
Result<std::unique_ptr<LoopbackListener>> listen_on_loopback();

// Opens a connection to 127.0.0.1:`port`; for waking a listener and for tests of servers.
Result<std::unique_ptr<LoopbackConnection>> connect_to_loopback(std::uint16_t port);

}  // namespace kvr
