// Lookups binary-search the generated tables in unicode_tables.inc, which are sorted by code point. Lower-casing
// copies ASCII bytes without a table lookup because almost every path the tool lower-cases is mostly ASCII.
#include "common/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

#include "common/utf8.h"

namespace kvr {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

struct LowercaseMapping {
  char32_t from;
  char32_t to;
};

struct MultiLowercaseMapping {
  char32_t from;
  std::uint8_t length;
  char32_t to[3];  // unused entries are zero; longer mappings in new data trip the static_assert below
};

#include "common/unicode_tables.inc"

static_assert(kMaxMultiLowercaseLength <= std::size(MultiLowercaseMapping{}.to));

// Binary search is only correct on sorted tables; these checks keep a hand edit or a generator bug from
// silently breaking lookups.
constexpr bool sorted_and_disjoint(std::span<const CodePointRange> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i - 1].last >= ranges[i].first) return false;
  }
  return true;
}
static_assert(sorted_and_disjoint(kWhiteSpaceRanges));
static_assert(sorted_and_disjoint(kCasedRanges));
static_assert(sorted_and_disjoint(kCaseIgnorableRanges));

template <typename Mapping>
constexpr bool strictly_increasing(std::span<const Mapping> mappings) {
  return std::ranges::adjacent_find(mappings, std::ranges::greater_equal{}, &Mapping::from) == mappings.end();
}
static_assert(strictly_increasing<LowercaseMapping>(kSingleLowercase));
static_assert(strictly_increasing<MultiLowercaseMapping>(kMultiLowercase));

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kSmallSigma = U'\u03C3';
constexpr char32_t kFinalSigma = U'\u03C2';

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) {
  // The first range whose end is at or after the code point is the only one that can hold it.
  const auto it = std::ranges::lower_bound(ranges, code_point, {}, &CodePointRange::last);
  return it != ranges.end() && it->first <= code_point;
}

template <typename Mapping>
const Mapping* find_mapping(std::span<const Mapping> mappings, char32_t code_point) {
  const auto it = std::ranges::lower_bound(mappings, code_point, {}, &Mapping::from);
  return it != mappings.end() && it->from == code_point ? &*it : nullptr;
}

// True when a Cased character precedes `pos` with only Case_Ignorable characters between. A character that is
// both (U+0345, modifier letters) counts as Cased: it alone satisfies the preceding context.
bool cased_before(std::string_view text, std::size_t pos) {
  while (const std::optional<DecodedChar> decoded = decode_utf8_before(text, pos)) {
    if (is_cased(decoded->code_point)) return true;
    if (!is_case_ignorable(decoded->code_point)) return false;
    pos -= decoded->length;
  }
  return false;
}

// True when a Cased character follows `pos` with only Case_Ignorable characters between.
bool cased_after(std::string_view text, std::size_t pos) {
  while (const std::optional<DecodedChar> decoded = decode_utf8(text, pos)) {
    if (is_cased(decoded->code_point)) return true;
    if (!is_case_ignorable(decoded->code_point)) return false;
    pos += decoded->length;
  }
  return false;
}

void append_lower(std::string& out, std::string_view text, std::size_t pos, const DecodedChar& decoded) {
  const char32_t code_point = decoded.code_point;
  if (code_point == kCapitalSigma) {
    const bool final = cased_before(text, pos) && !cased_after(text, pos + decoded.length);
    append_utf8(out, final ? kFinalSigma : kSmallSigma);
    return;
  }
  if (const auto* single = find_mapping<LowercaseMapping>(kSingleLowercase, code_point)) {
    append_utf8(out, single->to);
    return;
  }
  if (const auto* multi = find_mapping<MultiLowercaseMapping>(kMultiLowercase, code_point)) {
    for (std::size_t i = 0; i < multi->length; ++i) append_utf8(out, multi->to[i]);
    return;
  }
  out.append(text.substr(pos, decoded.length));
}

}  // namespace

std::string_view unicode_version() { return kUnicodeVersion; }

std::string to_lower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char byte = utf8[pos];
    if (static_cast<unsigned char>(byte) < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
      ++pos;
      continue;
    }
    const std::optional<DecodedChar> decoded = decode_utf8(utf8, pos);
    if (!decoded) {
      out.push_back(byte);
      ++pos;
      continue;
    }
    append_lower(out, utf8, pos, *decoded);
    pos += decoded->length;
  }
  return out;
}

bool is_white_space(char32_t code_point) { return in_ranges(kWhiteSpaceRanges, code_point); }

bool is_cased(char32_t code_point) { return in_ranges(kCasedRanges, code_point); }

bool is_case_ignorable(char32_t code_point) { return in_ranges(kCaseIgnorableRanges, code_point); }

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (const std::optional<DecodedChar> decoded = decode_utf8(utf8, begin)) {
    if (!is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::optional<DecodedChar> decoded = decode_utf8_before(utf8, end);
    if (!decoded || decoded->length > end - begin || !is_white_space(decoded->code_point)) break;
    end -= decoded->length;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace kvr
