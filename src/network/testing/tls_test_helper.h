// Starting the HTTPS test servers (tls_test_server.py) from a unit test, natively and under Wine.
#pragma once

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

}  // namespace kvr
