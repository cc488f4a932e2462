// Domain to ASCII for international domain names: Unicode IDNA Compatibility Processing (UTS #46) ToASCII, the step
// that the WHATWG URL Standard delegates to the system. Linux: ICU. Windows: IdnToAscii (normaliz.dll).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kvr {

// UTS #46 ToASCII of `domain` (UTF-8) with the settings the WHATWG URL Standard asks for: non-transitional
// processing, CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. Returns the
// ASCII form, lower case ("B\xC3\xBC" "cher.example" gives "xn--bcher-kva.example"). The result may be empty; the
// caller decides what an empty domain means.
//
// Errors: "invalid domain" when the name is not a valid internationalized domain name (invalid UTF-8 included),
// with the system's error as its cause where the system gave one beyond a plain refusal.
//
// Windows cannot be held to every setting: since Windows 8 IdnToAscii maps the four deviation characters the
// transitional way (U+00DF becomes "ss"), skips the contextual rules and applies the DNS length limits; before
// Windows 8 it implements IDNA2003. Callers that need identical results on both systems must stay with ASCII names.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace kvr
