/*
 * Builds the stop error as one plain message and recognizes it only by that single message without
 * an OS error.
 */
#include "platform/interrupt.h"

#include <string>
#include <string_view>

namespace kvr {
namespace {

constexpr std::string_view kStopRequested = "stop requested";

}  // namespace

Error stop_request_error() { return Error(std::string(kStopRequested)); }

bool is_stop_request(const Error& error) {
  return !error.os_error() && error.messages().size() == 1 && error.messages().front() == kStopRequested;
}

}  // namespace kvr
