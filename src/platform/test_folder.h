// A folder of its own for each test, under the system's temp folder, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace kvr {

class TestFolder {
 public:
  explicit TestFolder(std::string_view prefix) {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kvr
