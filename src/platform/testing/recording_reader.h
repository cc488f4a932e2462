// Test support: a file reader (the real one unless another is given), noting every file it is asked to open, and
// failing or serving chosen ones.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/file_reader.h"
#include "platform/text.h"

namespace kvr {

// The real reader, or `inner`, noting every file it was asked to open. A file named (by display_path) in `failures`
// fails instead, at its open or at its first read; one named in `served` reads as that text, whatever is on disk.
// Several threads may open files at once; `failures` and `served` are set up before, and `opened` read after.
class RecordingReader final : public FileReader {
 public:
  struct Failure {
    Error error;
    bool at_read = false;
  };

  RecordingReader() : owned_(make_file_reader()), inner_(*owned_) {}
  // Reads through `inner`, which must outlive this reader.
  explicit RecordingReader(FileReader& inner) : inner_(inner) {}

  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override {
    note(path);
    if (const auto failure = failures.find(display_path(path)); failure != failures.end()) {
      if (!failure->second.at_read) return failure->second.error;
      return std::unique_ptr<ReadableFile>(std::make_unique<MemoryFile>("", failure->second.error));
    }
    if (const auto text = served.find(display_path(path)); text != served.end()) {
      return std::unique_ptr<ReadableFile>(std::make_unique<MemoryFile>(text->second, std::nullopt));
    }
    return inner_.open(path);
  }
  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path& path) override {
    note(path);
    return inner_.open_random_access(path);
  }
  std::vector<std::string> opened;
  std::map<std::string, Failure> failures;
  std::map<std::string, std::string> served;

 private:
  // `text` in one read, or `error` at the first read.
  class MemoryFile final : public ReadableFile {
   public:
    MemoryFile(std::string text, std::optional<Error> error) : text_(std::move(text)), error_(std::move(error)) {}
    std::uint64_t size() const override { return text_.size(); }
    Result<std::size_t> read(std::span<std::byte> buffer) override {
      if (error_) return *error_;
      const std::size_t count = std::min(buffer.size(), text_.size() - done_);
      std::memcpy(buffer.data(), text_.data() + done_, count);
      done_ += count;
      return count;
    }

   private:
    std::string text_;
    std::optional<Error> error_;
    std::size_t done_ = 0;
  };

  void note(const std::filesystem::path& path) {
    const std::lock_guard lock(mutex_);
    opened.push_back(display_path(path));
  }

  std::mutex mutex_;
  std::unique_ptr<FileReader> owned_;  // none when the reader beneath was given
  FileReader& inner_;
};

}  // namespace kvr
