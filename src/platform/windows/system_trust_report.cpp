/*
 * Builds the certificate chain of a TLS server from the certificates it sent alone, then judges it
 * as Windows would and names the root it ends at. root_trusted_by calls server_chain, drops every
 * trust error except an unknown revocation, and asks ssl_policy_error whether the chain passes the
 * SSL policy for the host name. Only then is the last element of the first simple chain read as
 * the root and its display name turned into UTF-8. inspected_https_text builds the player's
 * message around such a name.
 */
#include "platform/windows/system_trust_report.h"

#include <memory>
#include <vector>

#include "common/safe_text.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

// Revocation cannot be known without the network, which this look does not use.
constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

}  // namespace

UniqueChain server_chain(HCERTCHAINENGINE engine, const CERT_CONTEXT* certificate) {
  // The usage field takes non-const string pointers, hence the cast; the one OID is not written
  // through it.
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  // AND over a single identifier: the chain must be valid for server authentication.
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // Cache-only URL retrieval, no AIA fetching and no automatic root update keep the build to what
  // is already at hand.
  constexpr DWORD kFlags =
      CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
  const CERT_CHAIN_CONTEXT* raw = nullptr;
  // The leaf's own store is passed as the additional store: that is where the other certificates
  // the server sent are found.
  if (!::CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &chain_para, kFlags, nullptr,
                                 &raw)) {
    return nullptr;
  }
  return UniqueChain(raw);
}

std::wstring server_name(const std::string& host) {
  std::wstring name = to_wide(host);
  // Strips the first and last character of a bracketed name, e.g. "[::1]" (5 characters) gives
  // "::1"; "[]" and shorter are kept as they are.
  if (name.size() > 2 && name.front() == L'[') name = name.substr(1, name.size() - 2);
  return name;
}

std::optional<DWORD> ssl_policy_error(const CERT_CHAIN_CONTEXT* chain, const std::wstring& name, DWORD checks) {
  // A copy, because pwszServerName is a non-const pointer and `name` is const.
  std::wstring server = name;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = checks;
  ssl.pwszServerName = server.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // A false return means the check itself did not run; dwError then carries the verdict, 0 meaning
  // the chain passed.
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) return std::nullopt;
  return status.dwError;
}

std::optional<std::string> root_trusted_by_windows(const CERT_CONTEXT* certificate, const std::wstring& host) {
  return root_trusted_by(nullptr, certificate, host);
}

std::optional<std::string> root_trusted_by(HCERTCHAINENGINE engine, const CERT_CONTEXT* certificate,
                                           const std::wstring& host) {
  // A null certificate gives none instead of reaching server_chain, which reads its hCertStore.
  if (certificate == nullptr) return std::nullopt;
  // The default engine trusts the current user's and the machine's Root stores, where such programs add their root.
  const UniqueChain chain = server_chain(engine, certificate);
  if (!chain) return std::nullopt;
  // Only the revocation bits are masked: a chain whose sole error is
  // CERT_TRUST_REVOCATION_STATUS_UNKNOWN masks to 0 and goes on, while an untrusted root or an
  // expired certificate gives none.
  if ((chain->TrustStatus.dwErrorStatus & ~kRevocationUnknown) != CERT_TRUST_NO_ERROR || chain->cChain == 0) {
    return std::nullopt;
  }
  constexpr DWORD kIgnoreRevocation = 0x00000080;  // SECURITY_FLAG_IGNORE_REVOCATION: see kRevocationUnknown
  // A failed call is nullopt, which also compares unequal to 0, so only a passing verdict goes on.
  if (ssl_policy_error(chain.get(), host, kIgnoreRevocation) != DWORD{0}) return std::nullopt;
  // The root is the last element of the first simple chain, the leaf being its first.
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  if (simple->cElement == 0) return std::nullopt;
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  // With no buffer the call returns the length needed, terminator included, so 1 means an empty
  // name and gets "?".
  const DWORD size = ::CertGetNameStringW(root, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (size <= 1) return std::string("?");
  std::wstring display(size, L'\0');
  // The second call again counts the terminator; the - 1 removes it from the string.
  display.resize(::CertGetNameStringW(root, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, display.data(), size) - 1);
  return from_wide(display);
}

std::string inspected_https_text(const std::string& root) {
  return "Windows fait confiance a ce certificat par la racine \"" + safe_text(root) +
         "\", qu'un programme de cet ordinateur a ajoutee : il inspecte les connexions HTTPS (bouclier web d'un "
         "antivirus, proxy d'entreprise). Autorisez cet outil dans ce programme ou desactivez-y l'analyse HTTPS, puis "
         "relancez";
}

}  // namespace kvr
