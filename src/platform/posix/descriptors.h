// Descriptor and folder-stream helpers shared by the POSIX side of the platform layer.
#pragma once

#include <dirent.h>

#include <string_view>

namespace kvr {

// Writes all of `bytes` to `fd`, retrying short and interrupted writes. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Closes a folder stream from opendir, for std::unique_ptr<DIR, FolderCloser>.
struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace kvr
