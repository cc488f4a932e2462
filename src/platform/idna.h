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
// Windows cannot be held to every setting. Since Windows 8 IdnToAscii follows UTS #46 but maps the deviation
// characters the transitional way (U+00DF becomes "ss", U+200C and U+200D are dropped) and skips the contextual
// rules; before Windows 8 it implements IDNA2003. Under Wine 8 it also checks hyphens, label and name lengths and
// empty labels, ignores the Bidi rule and passes Punycode labels through unchecked. International names can
// therefore come out differently, or be refused, on the two systems; network/url_test_windows.cpp lists the known
// cases.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace kvr
