// Fuzz target: reading any bytes as a Steam VDF text must never crash, and a tree that was read must come back
// unchanged from the text written for it (every key and text quoted, backslashes and quotes escaped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vdf/vdf.h"

namespace {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void append_members(std::string& out, const kvr::VdfObject& object) {
  for (const auto& [key, value] : object) {
    append_quoted(out, key);
    out += ' ';
    if (const std::string* text = value.text()) {
      append_quoted(out, *text);
    } else {
      out += "{\n";
      append_members(out, *value.object());
      out += "}";
    }
    out += '\n';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kvr::Result<kvr::VdfObject> root = kvr::parse_vdf(text);
  if (!root) {
    if (root.error().messages().empty()) std::abort();
    return 0;
  }
  std::string written;
  append_members(written, *root);
  const kvr::Result<kvr::VdfObject> again = kvr::parse_vdf(written);
  if (!again || *again != *root) std::abort();
  return 0;
}
