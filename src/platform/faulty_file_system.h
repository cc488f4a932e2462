// A file system for tests that passes every call to a real one and can fail wherever a disk or a process can:
// - the Nth call of one kind of operation fails with a system-style error, the way a full disk or a file held open
//   by another program would (fail);
// - the Nth change of any kind fails with a chosen error (fail_change);
// - the process "dies" at the Nth change: that call and every later call fail, as if nothing more ran (stop_at);
//   lose_unflushed_data() then empties every file whose content was written but not flushed, the way a power cut
//   loses what was still in the system's cache.
// Changes are every call that alters the disk: creating a file, writing, flushing (a file being written, a file by
// name, a folder), copying, renaming, deleting a file, making folders and removing a folder.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_system.h"

namespace kvr {

enum class FaultPoint : std::size_t {
  kCreateFile,
  kWrite,
  kFlush,  // a file being written, flush_file and flush_folder
  kCopy,
  kRename,
  kRemoveFile,
  kCreateFolder,  // create_folders and create_new_folder
  kRemoveFolder,
  kCount
};

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  // Makes the `nth` (1-based) call of `point` from now on fail; every other call goes through. Several faults may be
  // set, of one kind or of several.
  void fail(FaultPoint point, std::size_t nth = 1) {
    faults_.insert({point, calls_[static_cast<std::size_t>(point)] + nth});
  }

  // Makes the `nth` (1-based) change, counted over every kind, fail with `error`; the calls after it go through.
  void fail_change(std::size_t nth, Error error = injected()) {
    fail_at_ = nth;
    fail_error_ = std::move(error);
  }

  // Stops everything at the `nth` (1-based) change: that call and every call after it, of any kind, fail.
  void stop_at(std::size_t nth) { stop_at_ = nth; }
  bool stopped() const { return stopped_; }

  // Flushes are counted and tracked but go no further than the system's cache: a loop that simulates power cuts with
  // lose_unflushed_data() need not wait for the disk hundreds of times.
  void keep_flushes_in_memory() { flushes_reach_disk_ = false; }

  // How many calls of `point` were made, and how many changes of every kind.
  std::size_t calls(FaultPoint point) const { return calls_[static_cast<std::size_t>(point)]; }
  std::size_t changes() const { return changes_; }

  // Empties every file written or copied since its last flush, as a power cut would leave it. Call once the code
  // under test has returned (and closed its files).
  void lose_unflushed_data() {
    for (const std::filesystem::path& path : unflushed_) {
      std::error_code ignored;
      if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::resize_file(path, 0, ignored);
    }
    unflushed_.clear();
  }

  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    if (stopped_) return injected();
    return inner_.canonicalize(path);
  }
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    if (stopped_) return injected();
    return inner_.attributes(path, mode);
  }
  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    if (stopped_) return injected();
    return inner_.visit_folder(path, visit);
  }
  Result<void> create_folders(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kCreateFolder); !fault) return fault;
    return inner_.create_folders(path);
  }
  Result<bool> create_new_folder(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kCreateFolder); !fault) return fault.error();
    return inner_.create_new_folder(path);
  }
  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) override {
    if (Result<void> fault = step(FaultPoint::kCreateFile); !fault) return fault.error();
    Result<std::unique_ptr<WritableFile>> file = inner_.create_new_file(path, use);
    if (!file || !*file) return file;
    return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(*this, std::move(*file), path));
  }
  Result<bool> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (Result<void> fault = step(FaultPoint::kCopy); !fault) return fault.error();
    Result<bool> copied = inner_.copy_to_new_file(from, to);
    // A file of that name that was there already is not the copy's to lose.
    if (copied && *copied) unflushed_.insert(to);
    return copied;
  }
  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (Result<void> fault = step(FaultPoint::kRename); !fault) return fault;
    Result<void> renamed = inner_.rename_replacing(from, to);
    if (renamed) {
      unflushed_.erase(to);
      if (unflushed_.erase(from) != 0) unflushed_.insert(to);
    }
    return renamed;
  }
  Result<void> remove_file(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kRemoveFile); !fault) return fault;
    Result<void> removed = inner_.remove_file(path);
    if (removed) unflushed_.erase(path);
    return removed;
  }
  Result<void> remove_folder(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kRemoveFolder); !fault) return fault;
    return inner_.remove_folder(path);
  }
  Result<void> flush_file(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kFlush); !fault) return fault;
    Result<void> flushed = flushes_reach_disk_ ? inner_.flush_file(path) : ok();
    if (flushed) unflushed_.erase(path);
    return flushed;
  }
  Result<void> flush_folder(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kFlush); !fault) return fault;
    return flushes_reach_disk_ ? inner_.flush_folder(path) : ok();
  }

  // The error every injected fault returns unless another was chosen.
  static Error injected() { return Error(OsError{28, "No space left on device", false}); }

 private:
  class FaultyFile final : public WritableFile {
   public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<WritableFile> inner, std::filesystem::path path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}
    Result<void> write(std::string_view bytes) override {
      if (Result<void> fault = owner_.step(FaultPoint::kWrite); !fault) return fault;
      owner_.unflushed_.insert(path_);
      return inner_->write(bytes);
    }
    Result<void> flush() override {
      if (Result<void> fault = owner_.step(FaultPoint::kFlush); !fault) return fault;
      Result<void> flushed = owner_.flushes_reach_disk_ ? inner_->flush() : ok();
      if (flushed) owner_.unflushed_.erase(path_);
      return flushed;
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<WritableFile> inner_;
    std::filesystem::path path_;
  };

  Result<void> step(FaultPoint point) {
    if (stopped_) return injected();
    ++changes_;
    if (stop_at_ != 0 && changes_ >= stop_at_) {
      stopped_ = true;
      return injected();
    }
    const auto index = static_cast<std::size_t>(point);
    ++calls_[index];
    if (fail_at_ != 0 && changes_ == fail_at_) return *fail_error_;
    if (faults_.contains({point, calls_[index]})) return injected();
    return ok();
  }

  FileSystem& inner_;
  std::set<std::pair<FaultPoint, std::size_t>> faults_;  // kind, and the number of its call that fails
  std::array<std::size_t, static_cast<std::size_t>(FaultPoint::kCount)> calls_{};
  std::size_t changes_ = 0;
  std::size_t fail_at_ = 0;
  std::optional<Error> fail_error_;
  std::size_t stop_at_ = 0;
  bool stopped_ = false;
  bool flushes_reach_disk_ = true;
  std::set<std::filesystem::path> unflushed_;
};

}  // namespace kvr
