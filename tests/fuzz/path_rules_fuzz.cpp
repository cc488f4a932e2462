// Fuzz target: the path rules must never crash, and whatever they accept must be a harmless relative path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/path_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kvr::Result<std::filesystem::path> relative = kvr::check_relative_path(text);
  kvr::Result<std::filesystem::path> destination = kvr::check_destination(text);
  // A destination is a relative path too, and the same one.
  if (destination && (!relative || *relative != *destination)) std::abort();
  if (relative) {
    if (relative->is_absolute() || relative->has_root_path()) std::abort();
    for (const std::filesystem::path& component : *relative) {
      if (component.empty() || component == "." || component == "..") std::abort();
    }
  }
  return 0;
}
