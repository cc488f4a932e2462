/*
 * Checks that opening a key absent from the registry fails as not found, under both roots and in
 * all three views.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(Registry, MissingKeyIsNotFoundInEveryView) {
  std::unique_ptr<Registry> registry = make_registry();
  for (RegistryRoot root : {RegistryRoot::kCurrentUser, RegistryRoot::kLocalMachine}) {
    for (RegistryView view : {RegistryView::kDefault, RegistryView::k32Bit, RegistryView::k64Bit}) {
      Result<std::unique_ptr<RegistryKey>> key = registry->open_key(root, view, "Software\\KVR Absent Key 5f1c\\x");
      ASSERT_FALSE(key.has_value());
      // The error's text is shown on failure, to name what came back instead.
      EXPECT_TRUE(key.error().is_not_found()) << key.error().to_string();
    }
  }
}

}  // namespace
}  // namespace kvr
