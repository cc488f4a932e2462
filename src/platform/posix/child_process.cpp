/*
 * Starts a program as a child process whose standard streams are all /dev/null. The child gets the
 * parent's environment plus the given entries. The returned owner kills and reaps the child when
 * it is destroyed.
 */
#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

extern char** environ;

namespace kvr {
namespace {

class PosixChildProcess final : public ChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : pid_(pid) {}
  // SIGKILL and then waitpid make sure the child is gone and reaped when its owner goes; the wait
  // is retried while a signal interrupts it.
  ~PosixChildProcess() override {
    ::kill(pid_, SIGKILL);
    int status = 0;
    (void)retry_on_interrupt([&] { return ::waitpid(pid_, &status, 0); });
  }
  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child_process(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment) {
  // argv[0] is the program path itself, followed by the arguments. argv points into argv_text, so
  // argv_text must outlive the spawn.
  std::vector<std::string> argv_text{program.native()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_text(environment);
  std::vector<char*> envp;
  // The parent's own entries come first, and the given ones are appended after them.
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (std::string& text : environment_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns an error number rather than setting errno, so that number goes straight
  // to system_error.
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return system_error(failed);
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChildProcess>(pid));
}

}  // namespace kvr
