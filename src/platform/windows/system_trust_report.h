// What the Windows store says of a server certificate that the tool's own roots refuse. Windows side only.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <optional>
#include <string>

namespace kvr {

// The display name of the root through which the Windows store (the current user's chain engine) trusts
// `certificate` for the server `host`, with the certificates the server sent; none when Windows does not trust it
// either. For the message only: the tool never trusts a chain because Windows does. No certificate is fetched from
// the network for it.
std::optional<std::string> root_trusted_by_windows(const CERT_CONTEXT* certificate, const std::wstring& host);

// The same with the chain engine `engine` in place of the system's default one (which null stands for).
std::optional<std::string> root_trusted_by(HCERTCHAINENGINE engine, const CERT_CONTEXT* certificate,
                                           const std::wstring& host);

// The explanation for a chain that ends at `root`, a root only the Windows store trusts: a program on the computer
// re-signs HTTPS (an antivirus's web shield, a company proxy), and what the player can do.
std::string inspected_https_text(const std::string& root);

}  // namespace kvr
