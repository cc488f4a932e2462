/*
 * Reports success, or the single-message interrupted error once a stop was requested.
 */
#include "network/interrupted.h"

#include <string>

namespace kvr {

Error interrupted_error() { return Error(std::string(kInterruptedMessage)); }

Result<void> check_interrupt(const Interrupt& interrupt) {
  if (interrupt.requested()) return interrupted_error();
  return ok();
}

}  // namespace kvr
