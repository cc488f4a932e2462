// Entries of the Web Platform Tests' URL data that the platform's domain to ASCII cannot pass, each with the
// reason. The build picks one list: url_test_posix.cpp (ICU, which passes them all) or url_test_windows.cpp.
#pragma once

#include <span>
#include <string_view>

namespace kvr {

struct WptSkip {
  std::string_view file;   // "urltestdata.json" or "toascii.json"
  std::string_view input;  // the entry's input, byte for byte
  std::string_view reason;
};

std::span<const WptSkip> platform_wpt_skips();

}  // namespace kvr
