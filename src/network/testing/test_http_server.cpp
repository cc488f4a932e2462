/*
 * A loopback HTTP/1.1 server for tests. The constructor listens and starts an accept thread; each
 * accepted connection gets its own worker, which answers requests one by one from the routes set
 * by route(). The TestResponse values built by the free functions choose the status, headers,
 * Content-Length or chunked framing, truncation, stalls and pauses. Routes, recorded heads,
 * counters, the open connections and the stopping flag are all guarded by mutex_.
 * stopping_changed_ wakes silent, stalled and paused answers once the destructor stops the server;
 * the destructor then releases accept and joins every thread.
 */
#include "network/testing/test_http_server.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

namespace kvr {
namespace {

std::span<const std::byte> as_bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// The request head up to its blank line, or what arrived before the client closed.
std::string read_head(LoopbackConnection& connection) {
  std::string head;
  std::byte buffer[4096];
  // Reading ends at the blank line, at 64 KiB, on a receive error, or when the peer closes (a
  // count of zero).
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    auto count = connection.receive(buffer);
    if (!count || *count == 0) break;
    head.append(reinterpret_cast<const char*>(buffer), *count);
  }
  // Without a blank line, find gives npos and the whole text is kept: "GET / HTTP/1.1\r\n\r\n"
  // gives "GET / HTTP/1.1".
  return head.substr(0, head.find("\r\n\r\n"));
}

// "GET /path HTTP/1.1" gives "/path".
std::string request_target(const std::string& head) {
  // "GET /m.json?v=1 HTTP/1.1" gives "/m.json?v=1": the query stays, so a route must include it to
  // match.
  const std::size_t start = head.find(' ');
  if (start == std::string::npos) return {};
  const std::size_t end = head.find(' ', start + 1);
  return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

TestResponse reply(std::string body, int status) {
  TestResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

TestResponse reply_without_length(std::string body) {
  TestResponse response = reply(std::move(body));
  response.declare_length = false;
  return response;
}

TestResponse silence() {
  TestResponse response;
  response.never_answer = true;
  return response;
}

TestResponse redirect_to(std::string location, int status) {
  TestResponse response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

TestResponse reply_chunked(std::string body) {
  TestResponse response = reply(std::move(body));
  response.declare_length = false;
  response.chunked = true;
  return response;
}

// body_sent truncates the body, and with stall false the connection is then closed, because answer
// drops keep-alive whenever body_sent is set.
TestResponse closed_after(TestResponse response, std::size_t sent) {
  response.body_sent = sent;
  response.stall = false;
  return response;
}

// Same truncation, but the connection stays open and silent until the server stops.
TestResponse stalled_after(TestResponse response, std::size_t sent) {
  response.body_sent = sent;
  response.stall = true;
  return response;
}

TestHttpServer::TestHttpServer() {
  auto listener = listen_on_loopback();
  // On a failed listen no thread starts.
  if (!listener) return;
  listener_ = std::move(*listener);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  if (!started()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (LoopbackConnection* connection : open_) connection->shut_down();
  }
  stopping_changed_.notify_all();
  // accept() has no portable timeout: a connection of our own releases it.
  (void)connect_to_loopback(listener_->port());
  // The acceptor is joined before the workers because it appends to workers_ until it returns.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void TestHttpServer::route(const std::string& path, TestResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

std::vector<std::string> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t TestHttpServer::most_open() const {
  std::lock_guard lock(mutex_);
  return most_open_;
}

std::size_t TestHttpServer::open_now() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

void TestHttpServer::accept_loop() {
  for (;;) {
    auto connection = listener_->accept();
    std::lock_guard lock(mutex_);
    if (stopping_ || !connection) return;
    // mutable lets the lambda move the captured unique_ptr out into serve.
    workers_.emplace_back([this, c = std::move(*connection)]() mutable { serve(std::move(c)); });
  }
}

void TestHttpServer::serve(std::unique_ptr<LoopbackConnection> connection) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    open_.push_back(connection.get());
    ++connections_;
    most_open_ = std::max(most_open_, open_.size());
  }
  // Answers requests until one answer says the connection is not kept.
  while (answer(*connection)) {
  }
  std::lock_guard lock(mutex_);
  std::erase(open_, connection.get());
}

bool TestHttpServer::answer(LoopbackConnection& connection) {
  const std::string head = read_head(connection);
  TestResponse response;
  bool keep_alive = false;
  {
    std::unique_lock lock(mutex_);
    // A kept connection that the client closed, or let go when the server stops.
    if (head.empty() && keep_alive_) return false;
    keep_alive = keep_alive_;
    requests_.push_back(head);
    const auto found = routes_.find(request_target(head));
    if (found == routes_.end()) {
      response.status = 404;
      response.body = "not found";
    } else {
      response = found->second;
    }
  }
  // The hook runs outside the lock, so it may call route() or requests() without deadlock.
  if (response.on_request) response.on_request();
  if (response.never_answer) {
    std::unique_lock lock(mutex_);
    stopping_changed_.wait(lock, [this] { return stopping_; });
    return false;
  }
  // Keeping the connection needs a body end the client can find, which is Content-Length or
  // chunked framing, and needs the whole body to be sent.
  keep_alive = keep_alive && (response.declare_length || response.chunked) && !response.body_sent;
  std::vector<std::string> head_lines{"HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                                      "\r\n"};
  if (!keep_alive) head_lines.emplace_back("Connection: close\r\n");
  if (response.declare_length) head_lines.push_back("Content-Length: " + std::to_string(response.body.size()) + "\r\n");
  if (response.chunked) head_lines.emplace_back("Transfer-Encoding: chunked\r\n");
  for (const auto& [name, value] : response.headers) head_lines.push_back(name + ": " + value + "\r\n");
  head_lines.emplace_back("\r\n");
  // body_sent never exceeds the body: a 10-byte body with body_sent 20 sends 10 bytes.
  const std::size_t sent = std::min(response.body_sent.value_or(response.body.size()), response.body.size());
  std::string body;
  if (!response.chunked) {
    body = response.body.substr(0, sent);
  } else {
    // Chunk sizes are in hex: "hello" becomes "5\r\nhello\r\n" and, when whole, ends with the zero
    // chunk.
    for (std::size_t at = 0; at < sent; at += kTestChunkBytes) {
      const std::string chunk = response.body.substr(at, std::min(kTestChunkBytes, sent - at));
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      body += size + chunk + "\r\n";
    }
    // A truncated chunked body has no final zero chunk, so the client sees it cut short.
    if (!response.body_sent) body += "0\r\n\r\n";
  }
  // A client that stops reading early closes its end, and the send fails: nothing to report from here.
  if (response.head_line_pause.count() == 0) {
    std::string head;
    for (const std::string& line : head_lines) head += line;
    if (!connection.send(as_bytes(head))) return false;
  } else {
    // Each head line waits its pause first; a stop during the pause ends the answer.
    for (const std::string& line : head_lines) {
      if (!pause(response.head_line_pause) || !connection.send(as_bytes(line))) return false;
    }
  }
  if (response.body_piece_pause.count() == 0) {
    if (!connection.send(as_bytes(body))) return false;
  } else {
    // Pieces are cut from the framed body, so with chunked framing a piece boundary can fall
    // inside a chunk's framing.
    for (std::size_t at = 0; at < body.size(); at += kTestChunkBytes) {
      if (!pause(response.body_piece_pause) || !connection.send(as_bytes(body.substr(at, kTestChunkBytes)))) {
        return false;
      }
    }
  }
  if (response.body_sent && response.stall) {
    std::unique_lock lock(mutex_);
    // A truncated, stalled body holds the connection open until the server stops.
    stopping_changed_.wait(lock, [this] { return stopping_; });
  }
  return keep_alive;
}

bool TestHttpServer::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns true when stopping_ was set, so this returns true only when
  // the whole pause passed without a stop.
  return !stopping_changed_.wait_for(lock, length, [this] { return stopping_; });
}

}  // namespace kvr
