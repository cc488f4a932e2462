// Certificate chains of TLS servers as the WinHTTP back end checks them, and what the Windows store says of a server
// certificate that the tool's own roots refuse. Windows side only.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <optional>
#include <string>

namespace kvr {

struct ChainDeleter {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

// The chain of `certificate` for a TLS server, built by `engine` (null: the system's default engine) from the
// certificates the server sent alone: none is fetched from the network, so that both back ends accept the same
// servers. Null on failure, GetLastError() telling why.
UniqueChain server_chain(HCERTCHAINENGINE engine, const CERT_CONTEXT* certificate);

// The name a certificate must carry for `host`: an IPv6 literal without its brackets.
std::wstring server_name(const std::string& host);

// The SSL policy's verdict on `chain` for the server `name`, with SSL_EXTRA_CERT_CHAIN_POLICY_PARA's `checks`: 0
// when it passes, else its error; none when the call itself failed, GetLastError() telling why.
std::optional<DWORD> ssl_policy_error(const CERT_CHAIN_CONTEXT* chain, const std::wstring& name, DWORD checks);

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
