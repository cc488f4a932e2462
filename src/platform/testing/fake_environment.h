// Test support: an environment whose variables the test sets.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/text.h"

namespace kvr {

class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(std::map<std::string, std::string> values) : values(std::move(values)) {}

  std::optional<std::filesystem::path::string_type> get(std::string_view name) override {
    const auto value = values.find(std::string(name));
    if (value == values.end()) return std::nullopt;
    return path_from_utf8(value->second).native();
  }

  std::map<std::string, std::string> values;  // UTF-8 names and values; a variable not listed is not set
};

}  // namespace kvr
