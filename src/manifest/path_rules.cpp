#include "manifest/path_rules.h"

#include <string>

#include "common/ascii.h"
#include "common/safe_text.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "manifest/game_layout.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Device names that Windows reserves in every folder, whatever follows the first dot. The superscript digits are
// written in UTF-8: Windows treats COM¹ and LPT¹ to LPT³ as devices too.
constexpr std::string_view kReservedNames[] = {
    "CON",    "PRN",     "AUX",         "NUL",         "COM0",        "COM1",        "COM2",        "COM3",
    "COM4",   "COM5",    "COM6",        "COM7",        "COM8",        "COM9",        "LPT0",        "LPT1",
    "LPT2",   "LPT3",    "LPT4",        "LPT5",        "LPT6",        "LPT7",        "LPT8",        "LPT9",
    "CONIN$", "CONOUT$", "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

bool holds_forbidden_character(std::string_view component) {
  for (size_t pos = 0; pos < component.size();) {
    std::optional<DecodedChar> decoded = decode_utf8(component, pos);
    if (!decoded) return true;
    const char32_t c = decoded->code_point;
    if (is_control_character(c) || std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos) return true;
    pos += decoded->length;
  }
  return false;
}

bool is_reserved_name(std::string_view component) {
  const std::string stem = ascii_upper(component.substr(0, component.find('.')));
  if (stem.empty()) return false;
  for (std::string_view reserved : kReservedNames) {
    if (stem == reserved) return true;
  }
  return false;
}

Result<void> check_component(std::string_view component, std::string_view text) {
  if (component.empty() || component == "." || component == "..") {
    return Error("Chemin non relatif : " + safe_text(text));
  }
  if (component.back() == ' ' || component.back() == '.') {
    return Error("Suffixe de chemin interdit : " + safe_text(text));
  }
  if (holds_forbidden_character(component)) return Error("Caractere de chemin interdit : " + safe_text(text));
  if (is_reserved_name(component)) return Error("Nom Windows reserve : " + safe_text(text));
  return ok();
}

}  // namespace

Result<std::filesystem::path> check_relative_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxRelativePathBytes) return Error("Chemin invalide");
  std::string slashed(text);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::filesystem::path relative;
  std::string_view rest = slashed;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (Result<void> checked = check_component(component, text); !checked) return checked.error();
    relative /= path_from_utf8(component);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return relative;
}

Result<std::filesystem::path> check_destination(std::string_view text) {
  if (text.find('\\') != std::string_view::npos) {
    return Error("La destination doit utiliser des / : " + safe_text(text));
  }
  Result<std::filesystem::path> relative = check_relative_path(text);
  if (!relative) return relative;
  const std::string lowered = ascii_lower(text);
  for (std::string_view file : kModFiles) {
    if (lowered == file) return relative;
  }
  for (std::string_view folder : kModFolders) {
    if (lowered.starts_with(folder)) return relative;
  }
  return Error("Destination hors des mods : " + safe_text(text));
}

Result<std::filesystem::path> safe_join(FileQueries& files, const std::filesystem::path& base,
                                        const std::filesystem::path& relative) {
  std::filesystem::path joined = base;
  bool first = true;
  bool exists = true;
  for (const std::filesystem::path& component : relative) {
    const bool leading = first;
    first = false;
    // A trailing separator shows up as an empty element; a "." after the first component changes nothing.
    if (component.empty() || (component == "." && !leading)) continue;
    if (component == "." || component == ".." || component.has_root_name() || component.has_root_directory()) {
      return Error("Chemin relatif attendu");
    }
    joined /= component;
    if (!exists) continue;
    Result<FileAttributes> attributes = files.attributes(joined, LinkMode::kNoFollow);
    if (!attributes) {
      if (attributes.error().is_not_found()) {
        exists = false;
        continue;
      }
      return std::move(attributes.error()).context("Acces a " + safe_path_text(joined));
    }
    if (attributes->is_link) return Error("Lien ou jonction refuse : " + safe_path_text(joined));
  }
  return joined;
}

}  // namespace kvr
