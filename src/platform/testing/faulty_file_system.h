// A file system for tests that passes every call to another one and can fail wherever a disk or a process can:
// - the Nth call of one kind of operation fails with a system-style error, the way a full disk or a file held open
//   by another program would (fail);
// - the Nth change of any kind fails with a chosen error (fail_change);
// - the process "dies" at the Nth change: that call and every later call fail, as if nothing more ran (stop_at);
//   lose_unflushed_data() then takes back what a power cut takes from the system's cache: the content of files not
//   flushed since it was written, and the changes to a folder's entries not flushed since they were made (the model
//   and its limits are in platform/testing/unflushed_changes.h). Power cuts work on the real disk: they are tracked
//   only when asked (track_power_cuts), so that a faulty file system over the in-memory one never looks at the disk.
// Changes are every call that alters the disk: creating a file, writing, flushing (a file being written, a file by
// name, a folder), copying, renaming, deleting a file, making folders and removing a folder. Queries (canonicalize,
// attributes, visit_folder) change nothing and are never counted; they fail only where fail_query says so, or once
// everything has stopped.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/testing/forwarding_file_system.h"
#include "platform/testing/unflushed_changes.h"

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

enum class Query { kCanonicalize, kAttributes, kVisitFolder };

class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  // Which asked paths a query fault hits: the path, and the link mode it was asked with (kFollow for canonicalize and
  // visit_folder, which always follow links).
  using PathMatch = std::function<bool(const std::filesystem::path&, LinkMode)>;

  explicit FaultyFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

  // From now on, every query of `kind` that `match` accepts fails with `error`, as a disk that cannot describe or
  // list a path, or a system that denies access to it, would. The first fault that matches answers.
  void fail_query(Query kind, PathMatch match, Error error) {
    query_faults_.push_back({kind, std::move(match), std::move(error)});
  }
  // The same for one path exactly, in either link mode.
  void fail_query(Query kind, std::filesystem::path path, Error error) {
    fail_query(
        kind, [path = std::move(path)](const std::filesystem::path& asked, LinkMode) { return asked == path; },
        std::move(error));
  }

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

  // Records, from now on, what a power cut would take back. The inner file system must be the real one.
  void track_power_cuts() {
    if (!unflushed_) unflushed_.emplace();
  }

  // Flushes are counted and tracked but go no further than the system's cache: a loop that simulates power cuts with
  // lose_unflushed_data() need not wait for the disk hundreds of times.
  void keep_flushes_in_memory() { flushes_reach_disk_ = false; }

  // How many calls of `point` were made, and how many changes of every kind.
  std::size_t calls(FaultPoint point) const { return calls_[static_cast<std::size_t>(point)]; }
  std::size_t changes() const { return changes_; }

  // As if the system had written the entries of `folder` to the disk on its own, as it does sooner or later with
  // every folder: a later power cut keeps the changes made in it so far. Not a change, and counted nowhere.
  void write_back_folder(const std::filesystem::path& folder) {
    if (unflushed_) unflushed_->folder_flushed(folder);
  }

  // The power cut: puts back, newest first, every change to a folder's entries made since that folder's last flush,
  // then empties every file written or copied since its last flush. Call once the code under test has returned (and
  // closed its files). Fails where the disk refuses to undo a change.
  Result<void> lose_unflushed_data() {
    if (!unflushed_) return Error("power cuts are not tracked: call track_power_cuts() first");
    return unflushed_->lose();
  }

  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    if (std::optional<Error> fault = query_fault(Query::kCanonicalize, path, LinkMode::kFollow)) return *fault;
    return inner_.canonicalize(path);
  }
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    if (std::optional<Error> fault = query_fault(Query::kAttributes, path, mode)) return *fault;
    return inner_.attributes(path, mode);
  }
  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    if (std::optional<Error> fault = query_fault(Query::kVisitFolder, path, LinkMode::kFollow)) return *fault;
    return inner_.visit_folder(path, visit);
  }
  Result<void> create_folders(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kCreateFolder); !fault) return fault;
    const std::vector<std::filesystem::path> missing =
        unflushed_ ? UnflushedChanges::missing_folders(path) : std::vector<std::filesystem::path>();
    Result<void> made = inner_.create_folders(path);
    // A failure may come after some of the folders were made.
    if (unflushed_) unflushed_->folders_created(missing);
    return made;
  }
  Result<bool> create_new_folder(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kCreateFolder); !fault) return fault.error();
    Result<bool> made = inner_.create_new_folder(path);
    if (made && *made && unflushed_) unflushed_->folders_created({path});
    return made;
  }
  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) override {
    if (Result<void> fault = step(FaultPoint::kCreateFile); !fault) return fault.error();
    Result<std::unique_ptr<WritableFile>> file = inner_.create_new_file(path, use);
    if (!file || !*file) return file;
    if (unflushed_) unflushed_->file_created(path);
    return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(*this, std::move(*file), path));
  }
  Result<bool> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (Result<void> fault = step(FaultPoint::kCopy); !fault) return fault.error();
    Result<bool> copied = inner_.copy_to_new_file(from, to);
    // A file of that name that was there already is not the copy's to lose; a new one is a new entry whose content
    // is not on the disk before its flush.
    if (copied && *copied) {
      if (unflushed_) {
        unflushed_->content_written(to);
        unflushed_->file_created(to);
      }
    }
    return copied;
  }
  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (Result<void> fault = step(FaultPoint::kRename); !fault) return fault;
    std::optional<std::string> replaced = unflushed_ ? unflushed_->file_as_a_cut_leaves_it(to) : std::nullopt;
    Result<void> renamed = inner_.rename_replacing(from, to);
    if (renamed && unflushed_) unflushed_->file_renamed(from, to, std::move(replaced));
    return renamed;
  }
  Result<void> remove_file(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kRemoveFile); !fault) return fault;
    std::optional<std::string> bytes = unflushed_ ? unflushed_->file_as_a_cut_leaves_it(path) : std::nullopt;
    Result<void> removed = inner_.remove_file(path);
    if (removed && unflushed_) unflushed_->file_removed(path, std::move(bytes));
    return removed;
  }
  Result<void> remove_folder(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kRemoveFolder); !fault) return fault;
    Result<void> removed = inner_.remove_folder(path);
    if (removed && unflushed_) unflushed_->folder_removed(path);
    return removed;
  }
  Result<void> flush_file(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kFlush); !fault) return fault;
    Result<void> flushed = flushes_reach_disk_ ? inner_.flush_file(path) : ok();
    if (flushed && unflushed_) unflushed_->content_flushed(path);
    return flushed;
  }
  Result<void> flush_folder(const std::filesystem::path& path) override {
    if (Result<void> fault = step(FaultPoint::kFlush); !fault) return fault;
    Result<void> flushed = flushes_reach_disk_ ? inner_.flush_folder(path) : ok();
    if (flushed && unflushed_) unflushed_->folder_flushed(path);
    return flushed;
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
      if (owner_.unflushed_) owner_.unflushed_->content_written(path_);
      return inner_->write(bytes);
    }
    Result<void> flush() override {
      if (Result<void> fault = owner_.step(FaultPoint::kFlush); !fault) return fault;
      Result<void> flushed = owner_.flushes_reach_disk_ ? inner_->flush() : ok();
      if (flushed && owner_.unflushed_) owner_.unflushed_->content_flushed(path_);
      return flushed;
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<WritableFile> inner_;
    std::filesystem::path path_;
  };

  struct QueryFault {
    Query kind;
    PathMatch match;
    Error error;
  };

  std::optional<Error> query_fault(Query kind, const std::filesystem::path& path, LinkMode mode) const {
    if (stopped_) return injected();
    for (const QueryFault& fault : query_faults_) {
      if (fault.kind == kind && fault.match(path, mode)) return fault.error;
    }
    return std::nullopt;
  }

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

  std::vector<QueryFault> query_faults_;
  std::set<std::pair<FaultPoint, std::size_t>> faults_;  // kind, and the number of its call that fails
  std::array<std::size_t, static_cast<std::size_t>(FaultPoint::kCount)> calls_{};
  std::size_t changes_ = 0;
  std::size_t fail_at_ = 0;
  std::optional<Error> fail_error_;
  std::size_t stop_at_ = 0;
  bool stopped_ = false;
  bool flushes_reach_disk_ = true;
  std::optional<UnflushedChanges> unflushed_;  // what a power cut would take back now
};

}  // namespace kvr
