// Test support: a response sink that keeps what the HTTP client hands over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "network/http_client.h"

namespace kvr {

// Keeps what the client hands over; can stop after the first piece or fail at the start.
class RecordingSink final : public ResponseSink {
 public:
  Result<void> begin(const HttpResponse& response) override {
    began = true;
    status = response.status;
    content_length = response.content_length;
    final_url = response.url.href();
    if (fail_at_begin) return Error("sink refused");
    return ok();
  }
  Result<BodyAction> write(std::span<const std::byte> bytes) override {
    ++pieces;
    largest_piece = std::max(largest_piece, bytes.size());
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return stop_after_first ? BodyAction::kStop : BodyAction::kContinue;
  }

  bool fail_at_begin = false;
  bool stop_after_first = false;
  bool began = false;
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::string final_url;
  std::string body;
  int pieces = 0;
  std::size_t largest_piece = 0;
};

}  // namespace kvr
