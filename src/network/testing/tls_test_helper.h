// Starting the HTTPS test servers (tls_test_server.py) from a unit test, natively and under Wine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/testing/child_process.h"

namespace kvr {

// Starts "python3 `script` `folder`" on the machine's Unix side, both paths Unix paths. The helper ends by itself once
// told to stop; destroying the returned process ends it at once where it still runs. Nothing when it cannot be done on
// this system (Windows itself, with no Unix side); the reason is then in `why`.
std::unique_ptr<ChildProcess> start_tls_test_server(const std::string& script, const std::string& folder,
                                                    std::string& why);

// False where a server whose certificate is refused may still receive the request line: Wine's WinHTTP writes it
// after the handle was closed in the status callback; Windows and curl do not.
bool request_withheld_from_refused_server();

// The servers of tls_test_server.py for one test suite: started in a folder of their own below `parent` (waiting at
// most two minutes for their keys), stopped and their folder removed by stop(). Where the script cannot run, nothing
// is started and why() says so.
class TlsTestServers {
 public:
  void start(const std::string& script, const std::filesystem::path& parent);
  void stop();
  bool started() const { return process_ != nullptr; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& folder() const { return folder_; }

  // The ports in the script's order, 0 until ready; the test root, and a root that signed nothing there.
  int good_port = 0;
  int wrong_name_port = 0;
  int kept_port = 0;
  int redirect_port = 0;
  int tls13_only_port = 0;
  std::string root;
  std::string other_root;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> process_;
  std::string why_;
};

}  // namespace kvr
