// Test support: a file system that hands every call to another one, for doubles that change one or two calls only.
#pragma once

#include "platform/file_system.h"

namespace kvr {

// Every override hands its arguments unchanged to the wrapped file system and returns its result
// as it comes, so a double derived from this class overrides only the calls it changes and
// inherits the rest.
class ForwardingFileSystem : public FileSystem {
 public:
  // Keeps a reference, not a copy: the wrapped file system must outlive this object, and calls
  // through either one reach the same state.
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    return inner_.canonicalize(path);
  }
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    return inner_.attributes(path, mode);
  }
  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    return inner_.visit_folder(path, visit);
  }
  Result<void> create_folders(const std::filesystem::path& path) override { return inner_.create_folders(path); }
  Result<bool> create_new_folder(const std::filesystem::path& path) override { return inner_.create_new_folder(path); }
  // The use flag is passed on as given; this class gives it no meaning of its own.
  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) override {
    return inner_.create_new_file(path, use);
  }
  Result<bool> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return inner_.copy_to_new_file(from, to);
  }
  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return inner_.rename_replacing(from, to);
  }
  Result<void> remove_file(const std::filesystem::path& path) override { return inner_.remove_file(path); }
  Result<void> remove_folder(const std::filesystem::path& path) override { return inner_.remove_folder(path); }
  Result<void> flush_file(const std::filesystem::path& path) override { return inner_.flush_file(path); }
  Result<void> flush_folder(const std::filesystem::path& path) override { return inner_.flush_folder(path); }

 protected:
  // Protected so that a derived double's own overrides can still call the wrapped file system,
  // before or after altering what it returns.
  FileSystem& inner_;
};

}  // namespace kvr
