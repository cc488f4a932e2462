// A file system for tests that passes every call to a real one and, on request, fails the Nth call of one kind of
// operation with a system-style error, the way a full disk or a file held open by another program would.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/file_system.h"

namespace kvr {

enum class FaultPoint : std::size_t { kCreateFile, kWrite, kFlush, kCopy, kRename, kRemoveFile, kCount };

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  // Makes the `nth` (1-based) call of `point` from now on fail; every other call goes through.
  void fail(FaultPoint point, std::size_t nth = 1) { countdown_[static_cast<std::size_t>(point)] = nth; }

  // How many calls of `point` were made.
  std::size_t calls(FaultPoint point) const { return calls_[static_cast<std::size_t>(point)]; }

  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    return inner_.canonicalize(path);
  }
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    return inner_.attributes(path, mode);
  }
  Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) override {
    return inner_.list_folder(path);
  }
  Result<void> create_folders(const std::filesystem::path& path) override { return inner_.create_folders(path); }
  Result<bool> create_new_folder(const std::filesystem::path& path) override { return inner_.create_new_folder(path); }
  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) override {
    if (Result<void> fault = step(FaultPoint::kCreateFile); !fault) return fault.error();
    Result<std::unique_ptr<WritableFile>> file = inner_.create_new_file(path, use);
    if (!file || !*file) return file;
    return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(*this, std::move(*file)));
  }
  Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (Result<void> fault = step(FaultPoint::kCopy); !fault) return fault;
    return inner_.copy_file(from, to);
  }
  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (Result<void> fault = step(FaultPoint::kRename); !fault) return fault;
    return inner_.rename_replacing(from, to);
  }
  Result<void> remove_file(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kRemoveFile); !fault) return fault;
    return inner_.remove_file(path);
  }
  Result<void> remove_folder(const std::filesystem::path& path) override { return inner_.remove_folder(path); }

  // The error every injected fault returns.
  static Error injected() { return Error(OsError{28, "No space left on device", false}); }

 private:
  class FaultyFile final : public WritableFile {
   public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<WritableFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    Result<void> write(std::string_view bytes) override {
      if (Result<void> fault = owner_.step(FaultPoint::kWrite); !fault) return fault;
      return inner_->write(bytes);
    }
    Result<void> flush() override {
      if (Result<void> fault = owner_.step(FaultPoint::kFlush); !fault) return fault;
      return inner_->flush();
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<WritableFile> inner_;
  };

  Result<void> step(FaultPoint point) {
    const auto index = static_cast<std::size_t>(point);
    ++calls_[index];
    if (countdown_[index] == 0 || --countdown_[index] != 0) return ok();
    return injected();
  }

  FileSystem& inner_;
  std::array<std::size_t, static_cast<std::size_t>(FaultPoint::kCount)> countdown_{};
  std::array<std::size_t, static_cast<std::size_t>(FaultPoint::kCount)> calls_{};
};

}  // namespace kvr
