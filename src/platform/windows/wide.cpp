#include "platform/windows/wide.h"

#include <vector>

namespace kvr {
namespace {

constexpr std::wstring_view kExtendedPrefix = LR"(\\?\)";

// Splits `text` at back slashes, dropping empty parts.
std::vector<std::wstring_view> components(std::wstring_view text) {
  std::vector<std::wstring_view> parts;
  while (!text.empty()) {
    const size_t end = text.find(L'\\');
    const std::wstring_view part = text.substr(0, end);
    if (!part.empty()) parts.push_back(part);
    if (end == std::wstring_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

std::wstring wide_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  if (!text.starts_with(kExtendedPrefix)) return text;
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  const std::vector<std::wstring_view> parts = components(std::wstring_view(text).substr(kExtendedPrefix.size()));
  // "C:" or "UNC\server\share", or a volume name: the part that ".." cannot leave.
  const size_t root_size = !parts.empty() && parts.front() == L"UNC" ? 3 : 1;
  std::vector<std::wstring_view> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i >= root_size && parts[i] == L".") continue;
    if (i >= root_size && parts[i] == L"..") {
      if (kept.size() > root_size) kept.pop_back();
      continue;
    }
    kept.push_back(parts[i]);
  }
  std::wstring result(kExtendedPrefix);
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += L'\\';
    result += kept[i];
  }
  // A drive alone names its root folder only with the back slash after it.
  if (kept.size() == root_size || text.ends_with(L'\\')) result += L'\\';
  return result;
}

}  // namespace kvr
