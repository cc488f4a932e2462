// Text values of the Windows registry. Systems without a registry report every key as not found.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kvr {

enum class RegistryRoot { kCurrentUser, kLocalMachine };

// Which copy of a key a 64-bit Windows shows: the system's default for this process, or explicitly the 32-bit
// (Wow6432Node) or 64-bit one. Keys shared by both views are the same in all three.
enum class RegistryView { kDefault, k32Bit, k64Bit };

// An open key; destroying it closes the key.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value `name` as text, in UTF-8: REG_SZ and REG_EXPAND_SZ as stored (references not expanded), REG_MULTI_SZ
  // with its strings joined by line feeds; trailing NULs dropped, unpaired surrogates replaced by U+FFFD.
  // std::nullopt when the key has no such value. A value of another type fails with "registry value has type " and
  // the type's number; other failures give the system's error.
  virtual Result<std::optional<std::string>> read_text(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens `path` (for example "Software\\Valve\\Steam") under `root` for reading, in `view`. Fails with the
  // system's error; is_not_found() tells a key that does not exist.
  virtual Result<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, RegistryView view,
                                                        std::string_view path) = 0;
};

std::unique_ptr<Registry> make_registry();

}  // namespace kvr
