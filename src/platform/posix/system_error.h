// Turns an errno value into the innermost link of an error chain. POSIX side only.
#pragma once

#include "common/error.h"

namespace kvr {

// `code` must be saved right after the failed call, before anything else can overwrite errno.
Error system_error(int code);

}  // namespace kvr
