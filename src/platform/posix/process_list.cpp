#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// The process id named by a /proc entry, or std::nullopt for the entries that are not processes.
std::optional<std::uint32_t> process_id_of(std::string_view name) {
  std::uint32_t id = 0;
  const auto [end, fault] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (fault != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return id;
}

// The kernel's command name of a process (its "comm": the program's file name cut to 15 bytes), or std::nullopt
// when the process ended meanwhile.
std::optional<std::string> command_name(std::uint32_t id) {
  const std::string path = "/proc/" + std::to_string(id) + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string_view name(buffer, static_cast<size_t>(got));
  if (name.ends_with('\n')) name.remove_suffix(1);
  return std::string(name);
}

// /proc stands for the system's process snapshot; its listing is taken in one pass.
class PosixProcessList final : public ProcessList {
 public:
  Result<std::vector<RunningProcess>> running_processes() override {
    const std::unique_ptr<DIR, FolderCloser> proc(::opendir("/proc"));
    if (proc == nullptr) return system_error(errno).context("creating process snapshot");
    std::vector<RunningProcess> processes;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(proc.get());
      if (entry == nullptr) {
        if (errno != 0) {
          return system_error(errno).context(processes.empty() ? "reading first process snapshot entry"
                                                               : "reading next process snapshot entry");
        }
        break;
      }
      const std::optional<std::uint32_t> id = process_id_of(entry->d_name);
      if (!id) continue;
      // A process that ended between the listing and this read is simply not in the snapshot.
      if (std::optional<std::string> name = command_name(*id)) processes.push_back({*id, std::move(*name)});
    }
    return processes;
  }

  Result<std::optional<std::filesystem::path>> image_path(std::uint32_t id) override {
    const std::string process = "/proc/" + std::to_string(id);
    const std::string link = process + "/exe";
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length >= 0 && static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return std::optional<std::filesystem::path>(std::move(target));
    }
    if (length < 0 && errno != EACCES && errno != EPERM && errno != ENOENT) return system_error(errno);
    // Kernel threads and zombies have no program file, though the process exists: that cannot be told, like a
    // refusal. A process that has ended is an error, as on Windows.
    struct stat info {};
    if (::stat(process.c_str(), &info) != 0) return system_error(errno);
    return std::optional<std::filesystem::path>();
  }
};

}  // namespace

std::unique_ptr<ProcessList> make_process_list() { return std::make_unique<PosixProcessList>(); }

}  // namespace kvr
