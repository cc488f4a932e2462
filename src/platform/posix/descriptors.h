// Descriptor and folder-stream helpers shared by the POSIX side of the platform layer.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <string_view>

namespace kvr {

// Owns a descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Calls `call` again for as long as it fails with -1 and EINTR, as a signal handled meanwhile makes a system call
// fail without doing anything. Returns the last call's result, errno as it left it.
template <typename Call>
auto retry_on_interrupt(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Writes all of `bytes` to `fd`, retrying short and interrupted writes. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Closes a folder stream from opendir, for std::unique_ptr<DIR, FolderCloser>.
struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace kvr
