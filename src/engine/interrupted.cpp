/*
 * Builds the player-facing stop error and maps stop requests from lower layers onto it.
 */
#include "engine/interrupted.h"

#include <string>
#include <utility>

namespace kvr {

Error interrupted_error() { return Error(std::string(kInterruptedMessage)); }

Result<void> check_interrupt(const Interrupt& interrupt) {
  if (interrupt.requested()) return interrupted_error();
  return ok();
}

// Errors that is_stop_request rejects are moved back unchanged.
Error worded_stop(Error error) { return is_stop_request(error) ? interrupted_error() : std::move(error); }

}  // namespace kvr
