#include "platform/idna.h"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {
namespace {

// ICU has no CheckHyphens or VerifyDnsLength switch: it always reports these findings, and a caller that wants
// them off ignores them (the WHATWG URL Standard runs with both off).
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

constexpr std::size_t kMaxDomainBytes = std::size_t{1} << 24;

// One processor for the whole process: ICU documents a UTS46 instance as immutable and safe to share between
// threads once opened. UseSTD3ASCIIRules stays off by leaving UIDNA_USE_STD3_RULES out.
const UIDNA* processor(UErrorCode& status) {
  static UErrorCode open_status = U_ZERO_ERROR;
  static const UIDNA* const idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &open_status);
  status = open_status;
  return idna;
}

// The URL Standard's conformance data holds "1.\u064A" valid: the Bidi Rule judges a label without right-to-left
// characters as fine even in a right-to-left domain. ICU 72 judges every label of such a domain by the rule, so a
// Bidi finding for the whole name is checked again label by label, each label being a domain of its own.
bool each_label_passes_bidi(const UIDNA* idna, std::string_view ascii) {
  std::size_t start = 0;
  while (start <= ascii.size()) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string_view::npos) end = ascii.size();
    const std::string_view label = ascii.substr(start, end - start);
    if (!label.empty()) {
      // An ASCII label converts to itself, so its own length is room enough.
      std::string output(label.size() + 1, '\0');
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      UErrorCode status = U_ZERO_ERROR;
      uidna_labelToASCII_UTF8(idna, label.data(), static_cast<int32_t>(label.size()), output.data(),
                              static_cast<int32_t>(output.size()), &info, &status);
      if (U_FAILURE(status)) return false;
      if ((info.errors & UIDNA_ERROR_BIDI) != 0) return false;
    }
    start = end + 1;
  }
  return true;
}

Error icu_error(UErrorCode status) {
  return Error("ICU error " + std::to_string(static_cast<int>(status)) + " (" + u_errorName(status) + ")");
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // ICU counts in int32_t, and the output buffer below is four times the input: far beyond any real domain.
  if (domain.size() > kMaxDomainBytes) return Error("invalid domain");
  UErrorCode status = U_ZERO_ERROR;
  const UIDNA* idna = processor(status);
  if (U_FAILURE(status)) return icu_error(status).context("invalid domain");

  // The ASCII form of a label is at most a few times longer than its UTF-8 form; one retry covers any shortfall.
  std::string output(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  output.data(), static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return icu_error(status).context("invalid domain");
    // Ill-formed UTF-8 becomes U+FFFD, which UTS #46 disallows, so it shows up here as an error bit too.
    output.resize(static_cast<std::size_t>(length));
    const std::uint32_t errors = info.errors & ~kIgnoredErrors;
    if (errors == UIDNA_ERROR_BIDI && each_label_passes_bidi(idna, output)) return output;
    if (errors != 0) return Error("invalid domain");
    return output;
  }
  return Error("invalid domain");
}

}  // namespace kvr
