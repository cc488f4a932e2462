// Unicode-aware text operations the tool needs without a Unicode library: default lower-casing (to compare
// names and paths without regard to case) and White_Space trimming. Tables come from the Unicode Character
// Database through tools/gen_unicode_tables.py.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The Unicode version the tables were generated from, for example "15.0.0".
std::string_view unicode_version();

// Unicode full default lower-casing of UTF-8 text: the simple lowercase mappings of UnicodeData.txt overridden by
// the unconditional full mappings of SpecialCasing.txt (so U+0130 becomes U+0069 U+0307), plus the Final_Sigma
// rule for U+03A3 (Unicode core text, 3.13 "Default Case Conversion": U+03C2 when preceded by a Cased character
// with only Case_Ignorable characters between, and not followed by such a sequence; otherwise U+03C3).
// Language-specific (tr/az/lt) conditional mappings are not applied. The result may be longer or shorter than
// the input in bytes. Precondition: valid UTF-8; ill-formed bytes are copied unchanged.
std::string to_lower(std::string_view utf8);

// The White_Space property of PropList.txt.
bool is_white_space(char32_t code_point);

// The control characters the tool refuses in names and texts: U+0000-U+001F and U+007F-U+009F.
constexpr bool is_control_character(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

// Returns `utf8` without its leading and trailing White_Space characters, as a view into the same bytes (so it
// lives as long as they do). Only whole characters are removed. Precondition: valid UTF-8; trimming stops at
// ill-formed bytes.
std::string_view trim_white_space(std::string_view utf8);

// The Cased and Case_Ignorable properties of DerivedCoreProperties.txt, which decide the Final_Sigma context.
bool is_cased(char32_t code_point);
bool is_case_ignorable(char32_t code_point);

}  // namespace kvr
