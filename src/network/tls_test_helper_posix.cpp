/*
 * Spawns python3 with the script and the folder as its arguments through posix_spawnp, which
 * searches PATH, and wraps the child's pid in a process object whose destruction waits for the
 * child to end.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "network/tls_test_helper.h"

extern char** environ;

namespace kvr {
namespace {

class PosixProcess final : public TlsTestServerProcess {
 public:
  explicit PosixProcess(pid_t id) : id_(id) {}
  // Reaps the child and blocks until it exits; the exit status is not used.
  ~PosixProcess() override {
    int status = 0;
    ::waitpid(id_, &status, 0);
  }

 private:
  pid_t id_;
};

}  // namespace

std::unique_ptr<TlsTestServerProcess> start_tls_test_server(const std::string& script, const std::string& folder,
                                                            std::string& why) {
  std::string program = "python3";
  // The argument vector must end with a null pointer; posix_spawnp takes non-const char pointers,
  // hence the casts.
  std::vector<char*> arguments{program.data(), const_cast<char*>(script.c_str()), const_cast<char*>(folder.c_str()),
                               nullptr};
  pid_t id = 0;
  if (const int failed = ::posix_spawnp(&id, "python3", nullptr, nullptr, arguments.data(), environ); failed != 0) {
    why = "posix_spawnp python3 failed with " + std::to_string(failed);
    return nullptr;
  }
  return std::make_unique<PosixProcess>(id);
}

bool request_withheld_from_refused_server() { return true; }

}  // namespace kvr
