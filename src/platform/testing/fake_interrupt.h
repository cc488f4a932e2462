// Test support: a stop request that a test makes itself, and a file system that makes it as the first byte of a
// file is written, so that a test can stop a run in the middle of a download or a copy.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/interrupt.h"
#include "platform/testing/forwarding_file_system.h"

namespace kvr {

class FakeInterrupt final : public Interrupt {
 public:
  bool requested() const override { return requested_.load(); }
  void enter_critical() override {
    ++critical_depth;
    ++critical_sections;
  }
  void leave_critical() override { --critical_depth; }
  void set_critical_notice(std::string_view text) override { notice = text; }

  // Safe from any thread, as the system's handler runs.
  void request() { requested_ = true; }
  // As new, for a test that runs several cases.
  void reset() {
    requested_ = false;
    critical_depth = 0;
    critical_sections = 0;
  }

  int critical_depth = 0;     // the critical stretches running now
  int critical_sections = 0;  // every one begun
  std::string notice;         // as last set

 private:
  std::atomic<bool> requested_{false};
};

// Requests a stop of `interrupt` as the first write to any file it creates reaches the disk.
class InterruptingFileSystem final : public ForwardingFileSystem {
 public:
  InterruptingFileSystem(FileSystem& inner, FakeInterrupt& interrupt)
      : ForwardingFileSystem(inner), interrupt_(interrupt) {}

  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) override {
    Result<std::unique_ptr<WritableFile>> file = inner_.create_new_file(path, use);
    if (!file || !*file) return file;
    return std::unique_ptr<WritableFile>(std::make_unique<File>(std::move(*file), interrupt_));
  }

 private:
  class File final : public WritableFile {
   public:
    File(std::unique_ptr<WritableFile> inner, FakeInterrupt& interrupt)
        : inner_(std::move(inner)), interrupt_(interrupt) {}
    Result<void> write(std::string_view bytes) override {
      Result<void> written = inner_->write(bytes);
      interrupt_.request();
      return written;
    }
    Result<void> flush() override { return inner_->flush(); }

   private:
    std::unique_ptr<WritableFile> inner_;
    FakeInterrupt& interrupt_;
  };

  FakeInterrupt& interrupt_;
};

}  // namespace kvr
