// Test support: a random source that draws names from a fixed list.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/random_source.h"

namespace kvr {

// Names drawn from a fixed list, the last one repeated forever.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::string> names) : names_(std::move(names)) {}
  Result<std::string> random_characters(std::size_t) override {
    ++draws;
    return names_[std::min(next_++, names_.size() - 1)];
  }
  std::size_t draws = 0;

 private:
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

}  // namespace kvr
