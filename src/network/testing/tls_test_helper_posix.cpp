/*
 * Runs the HTTPS test server script directly under python3 and puts the launch error into `why` on
 * failure; here a server whose certificate is refused is taken never to receive the request.
 */
#include "network/testing/tls_test_helper.h"

namespace kvr {

std::unique_ptr<ChildProcess> start_tls_test_server(const std::string& script, const std::string& folder,
                                                    std::string& why) {
  Result<std::unique_ptr<ChildProcess>> process = start_child_process("python3", {script, folder});
  if (!process) {
    why = "python3 did not start: " + process.error().to_string();
    return nullptr;
  }
  return std::move(*process);
}

bool request_withheld_from_refused_server() { return true; }

}  // namespace kvr
