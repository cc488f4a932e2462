// The UTF-8/UTF-16 boundary of the Windows side: every W call gets its text through these helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace kvr {

// UTF-8 text as a wide string for a W call.
inline std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// Wide text from the system as UTF-8; unpaired surrogates become U+FFFD.
inline std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// A path as a W call must receive it. The system passes an extended-length ("\\?\") path on without parsing it, so
// the separators and dot components that a program joins onto one (the canonical game folder has this form) are
// resolved here, as the system resolves them in an ordinary path: '/' is a separator, "." goes, ".." removes the
// component before it but never the drive or share.
std::wstring wide_path(const std::filesystem::path& path);

}  // namespace kvr
