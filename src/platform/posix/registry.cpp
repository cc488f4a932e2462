#include "platform/registry.h"

#include <cerrno>

#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// There is no registry: every key is missing, so the callers' registry steps find nothing.
class PosixRegistry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_key(RegistryRoot, RegistryView, std::string_view) override {
    return system_error(ENOENT);
  }
};

}  // namespace

std::unique_ptr<Registry> make_registry() { return std::make_unique<PosixRegistry>(); }

}  // namespace kvr
