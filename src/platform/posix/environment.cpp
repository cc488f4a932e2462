/*
 * Reads environment variables with getenv, telling an unset variable (nullopt) from one that is
 * set but empty.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <string>

namespace kvr {
namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::filesystem::path::string_type> get(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

std::unique_ptr<Environment> make_environment() { return std::make_unique<PosixEnvironment>(); }

}  // namespace kvr
