// A plain HTTP/1.1 server on 127.0.0.1 for the network tests: scripted responses by path, one request per
// connection unless keep-alive is switched on, every request head and connection counted. It runs on threads of the
// test binary, so the same tests run natively and under Wine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/loopback_listener.h"

namespace kvr {

struct TestResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent after the status line, in order
  std::string body;
  // With false the body is delimited by closing the connection, as a server that declares no length does.
  bool declare_length = true;
  // The body in chunks (Transfer-Encoding: chunked, no Content-Length) of at most kTestChunkBytes each.
  bool chunked = false;
  // Reads the request and then sends nothing until the server stops: a server that never answers.
  bool never_answer = false;
  // Sends the head and only the first `body_sent` bytes of the body (chunked: no closing chunk), then closes the
  // connection, or with `stall` keeps it open and silent until the server stops.
  std::optional<std::size_t> body_sent;
  bool stall = false;
  // Waits before each line of the head, and before each piece of kTestChunkBytes of the body (as framed): a server
  // that trickles.
  std::chrono::milliseconds head_line_pause{0};
  std::chrono::milliseconds body_piece_pause{0};
  // Called on the server's thread once the request is read, before anything is answered: something that happens
  // while the client waits.
  std::function<void()> on_request;
};

inline constexpr std::size_t kTestChunkBytes = 1000;

// A response with `body` and `status`.
TestResponse reply(std::string body, int status = 200);
// A response whose body ends when the connection closes: no Content-Length.
TestResponse reply_without_length(std::string body);
// A server that never answers.
TestResponse silence();
// A redirect response to `location`.
TestResponse redirect_to(std::string location, int status = 302);
// A chunked response with `body`.
TestResponse reply_chunked(std::string body);
// `response` with its connection closed after `sent` bytes of its body.
TestResponse closed_after(TestResponse response, std::size_t sent);
// `response` with its connection left silent after `sent` bytes of its body.
TestResponse stalled_after(TestResponse response, std::size_t sent);

class TestHttpServer {
 public:
  // Starts listening and serving at once. Check started() before use.
  TestHttpServer();
  // Stops: releases connections left waiting, then joins every thread.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool started() const { return listener_ != nullptr; }
  std::uint16_t port() const { return listener_->port(); }
  // "http://127.0.0.1:" + port + path.
  std::string url(const std::string& path) const;

  // Serves `response` for requests whose target is exactly `path` (query included); other paths get 404.
  void route(const std::string& path, TestResponse response);
  // The request heads received so far, each up to its blank line, in order of arrival.
  std::vector<std::string> requests() const;

  // From now on a connection whose response went out whole (declared length or chunked, no cut) waits for the next
  // request instead of being closed, as a server that keeps connections alive does.
  void keep_alive() {
    std::lock_guard lock(mutex_);
    keep_alive_ = true;
  }
  // Connections accepted so far; the most open at once; those open now (the client's end is seen closed once the
  // server next reads from it).
  std::size_t connections() const;
  std::size_t most_open() const;
  std::size_t open_now() const;

 private:
  void accept_loop();
  void serve(std::unique_ptr<LoopbackConnection> connection);
  // True when the connection may carry another request.
  bool answer(LoopbackConnection& connection);
  // False when the server stops during the pause.
  bool pause(std::chrono::milliseconds length);

  std::unique_ptr<LoopbackListener> listener_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, TestResponse> routes_;
  std::vector<std::string> requests_;
  bool keep_alive_ = false;
  std::size_t connections_ = 0;
  std::size_t most_open_ = 0;
  // Connections being served, shut down when the server stops so that no worker stays blocked in a send to a
  // client that neither reads nor closes.
  std::vector<LoopbackConnection*> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kvr
