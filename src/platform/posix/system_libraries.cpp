/*
 * Calling use_system_libraries_only on this side does nothing at all.
 */
#include "platform/system_libraries.h"

namespace kvr {

void use_system_libraries_only() {}

}  // namespace kvr
