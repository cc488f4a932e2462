// The root certificates the HTTP client trusts: Mozilla's CA programme as Debian's ca-certificates ships it, gathered
// by tools/gen_root_certificates.py into roots/mozilla_roots.pem and compiled into the binary. Nothing is read from
// the system or the disk at run time.
#pragma once

#include <string_view>

namespace kvr {

// The PEM text of every root certificate, with the generator's comment lines; static storage.
std::string_view mozilla_root_certificates();

}  // namespace kvr
