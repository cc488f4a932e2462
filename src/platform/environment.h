// The process environment: variables read by name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace kvr {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value of variable `name` (ASCII) in the system's own form, or std::nullopt when it is not set.
  virtual std::optional<std::filesystem::path::string_type> get(std::string_view name) = 0;
};

std::unique_ptr<Environment> make_environment();

}  // namespace kvr
