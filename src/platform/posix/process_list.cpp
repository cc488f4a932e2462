#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "common/ascii.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/process_stat.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// The executables of Wine and Proton that run a Windows program: the loader, and the preloader it may start first.
constexpr std::string_view kWineLoaders[] = {"wine", "wine64", "wine-preloader", "wine64-preloader"};

std::string proc_path(std::uint32_t id, std::string_view entry) {
  return "/proc/" + std::to_string(id) + "/" + std::string(entry);
}

// The process id named by a /proc entry, or std::nullopt for the entries that are not processes.
std::optional<std::uint32_t> process_id_of(std::string_view name) {
  std::uint32_t id = 0;
  const auto [end, fault] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (fault != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return id;
}

// The whole content of a small /proc file, or the errno of the failure.
std::optional<std::string> read_proc_file(const std::string& path, int& error) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = errno;
    return std::nullopt;
  }
  std::string content;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = retry_on_interrupt([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
    if (got < 0) {
      error = errno;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return content;
}

// The target of a /proc link, or the errno of the failure.
std::optional<std::string> read_proc_link(const std::string& path, int& error) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length < 0) {
    error = errno;
    return std::nullopt;
  }
  if (static_cast<std::size_t>(length) >= target.size()) {
    error = ENAMETOOLONG;
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Gone from /proc, or still listed but ended: a zombie keeps its command name, valheim.exe among others, until its
// parent collects it, while its program file can no longer be read.
bool process_ended(std::uint32_t id) {
  int error = 0;
  const std::optional<std::string> line = read_proc_file(proc_path(id, "stat"), error);
  if (!line) return error == ENOENT || error == ESRCH;
  const std::optional<ProcessStat> stat = parse_process_stat(*line);
  return stat && has_ended(*stat);
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The value of `name` in a /proc environ text (NUL-separated "NAME=value" entries).
std::optional<std::string> environment_value(std::string_view environ, std::string_view name) {
  while (!environ.empty()) {
    const std::size_t end = environ.find('\0');
    const std::string_view entry = environ.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    environ.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The Wine prefix of a process: its WINEPREFIX, else ".wine" in its HOME.
std::optional<std::filesystem::path> wine_prefix(std::string_view environ) {
  if (std::optional<std::string> prefix = environment_value(environ, "WINEPREFIX"); prefix && !prefix->empty()) {
    return std::filesystem::path(*prefix);
  }
  if (std::optional<std::string> home = environment_value(environ, "HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".wine";
  }
  return std::nullopt;
}

// The POSIX path of a Windows program path such as "Z:\Games\Valheim\valheim.exe", or std::nullopt when it names no
// drive. Wine maps drive Z: to "/" unless the prefix says otherwise; the other drives are links in the prefix's
// dosdevices folder, which the caller's canonicalization resolves.
std::optional<std::filesystem::path> posix_path_of(std::string_view windows_path, std::string_view environ) {
  const bool drive = windows_path.size() >= 3 && ascii_lower(windows_path[0]) >= 'a' &&
                     ascii_lower(windows_path[0]) <= 'z' && windows_path[1] == ':' &&
                     (windows_path[2] == '\\' || windows_path[2] == '/');
  if (!drive) return std::nullopt;
  std::string rest(windows_path.substr(3));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  const char letter = ascii_lower(windows_path[0]);
  if (letter == 'z') return std::filesystem::path("/") / rest;
  const std::optional<std::filesystem::path> prefix = wine_prefix(environ);
  if (!prefix) return std::nullopt;
  return *prefix / "dosdevices" / (std::string(1, letter) + ":") / rest;
}

// /proc stands for the system's process snapshot; its listing is read as the walk goes.
class PosixProcessList final : public ProcessList {
 public:
  Result<bool> any_process(const ProcessVisitor& visit) override {
    const std::unique_ptr<DIR, FolderCloser> proc(::opendir("/proc"));
    if (proc == nullptr) return system_error(errno).context("creating process snapshot");
    bool first = true;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(proc.get());
      if (entry == nullptr) {
        if (errno == 0) return false;
        return system_error(errno).context(first ? "reading first process snapshot entry"
                                                 : "reading next process snapshot entry");
      }
      first = false;
      const std::optional<std::uint32_t> id = process_id_of(entry->d_name);
      if (!id) continue;
      int error = 0;
      std::optional<std::string> name = read_proc_file(proc_path(*id, "comm"), error);
      // A process that ended between the listing and this read is simply not in the snapshot.
      if (!name) continue;
      if (name->ends_with('\n')) name->pop_back();
      RunningProcess process{*id, std::move(*name), {}};
      if (std::optional<std::string> exe = read_proc_link(proc_path(*id, "exe"), error)) {
        process.program_file_name = file_name_of(*exe);
      }
      Result<bool> answer = visit(process);
      if (!answer || *answer) return answer;
    }
  }

  Result<ProgramFile> program_file(const RunningProcess& process) override {
    int error = 0;
    const std::optional<std::string> exe = read_proc_link(proc_path(process.id, "exe"), error);
    if (!exe) return unknown_unless_ended(process.id, error);
    const std::string_view file_name = file_name_of(*exe);
    if (ascii_equal_ignoring_case(file_name, process.name)) return ProgramFile{ProgramFile::Kind::kKnown, *exe};
    bool wine = false;
    for (const std::string_view loader : kWineLoaders) wine = wine || file_name == loader;
    if (!wine) return ProgramFile{};

    // Wine keeps the program's path, as it was given to it, in argv[0].
    const std::optional<std::string> command_line = read_proc_file(proc_path(process.id, "cmdline"), error);
    if (!command_line) return unknown_unless_ended(process.id, error);
    const std::string argv0 = command_line->substr(0, command_line->find('\0'));
    if (argv0.starts_with('/')) return ProgramFile{ProgramFile::Kind::kKnown, argv0};
    std::string environ;
    if (!argv0.empty() && ascii_lower(argv0[0]) != 'z') {
      std::optional<std::string> read = read_proc_file(proc_path(process.id, "environ"), error);
      if (!read) return unknown_unless_ended(process.id, error);
      environ = std::move(*read);
    }
    const std::optional<std::filesystem::path> path = posix_path_of(argv0, environ);
    if (!path) return ProgramFile{};
    return ProgramFile{ProgramFile::Kind::kKnown, *path};
  }

 private:
  // A process that ended, a zombie included, is left out of the walk; anything else that hides its files (another
  // user's process, a kernel thread without a program file) cannot be told apart from Valheim.
  static Result<ProgramFile> unknown_unless_ended(std::uint32_t id, int error) {
    if (error == ESRCH || process_ended(id)) return ProgramFile{ProgramFile::Kind::kEnded, {}};
    return ProgramFile{};
  }
};

}  // namespace

std::unique_ptr<ProcessList> make_process_list() { return std::make_unique<PosixProcessList>(); }

}  // namespace kvr
