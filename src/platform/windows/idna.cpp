#include "platform/idna.h"

#include <windows.h>
#include <winnls.h>

#include <climits>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

// No IDN_ALLOW_UNASSIGNED: unassigned code points are refused, as UTS #46 refuses them. No
// IDN_USE_STD3_ASCII_RULES: UseSTD3ASCIIRules is off. Windows has no switch for the other settings.
constexpr DWORD kIdnFlags = 0;

bool is_plain_refusal(DWORD code) { return code == ERROR_INVALID_NAME || code == ERROR_NO_UNICODE_TRANSLATION; }

Error idn_error(DWORD code) {
  if (is_plain_refusal(code)) return Error("invalid domain");
  return system_error(code).context("invalid domain");
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (!is_valid_utf8(domain)) return Error("invalid domain");
  const std::wstring wide = to_wide(domain);
  if (wide.empty()) return std::string();
  if (wide.size() > INT_MAX) return Error("invalid domain");
  const int input_length = static_cast<int>(wide.size());

  const int needed = IdnToAscii(kIdnFlags, wide.data(), input_length, nullptr, 0);
  if (needed == 0) return idn_error(GetLastError());
  std::wstring output(static_cast<std::size_t>(needed), L'\0');
  const int written = IdnToAscii(kIdnFlags, wide.data(), input_length, output.data(), needed);
  if (written == 0) return idn_error(GetLastError());
  output.resize(static_cast<std::size_t>(written));

  // IdnToAscii passes ASCII labels through with their letter case; UTS #46 maps them to lower case.
  std::string ascii = from_wide(output);
  for (char& c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ascii;
}

}  // namespace kvr
