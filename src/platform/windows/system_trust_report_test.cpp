// The Windows store's view of a chain the tool's roots refuse, with a chain engine standing in for the store: Wine's
// Root store takes no root added at run time, so the system's own engine cannot be shown trusting a test root.
#include "platform/windows/system_trust_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kvr {
namespace {

// A root as an antivirus's web shield adds it to the store, and a certificate it made for localhost; both valid until
// 2125.
constexpr char kShieldRoot[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBqTCCAU+gAwIBAgIUR+U5gWvNWb07te0f8Y7UwP5ZffQwCgYIKoZIzj0EAwIw\n"
    "ITEfMB0GA1UEAwwWSW5zcGVjdGluZyBTaGllbGQgUm9vdDAgFw0yNjEyMTQyMjMy\n"
    "MTJaGA8yMTI2MTEyMDIyMzIxMlowITEfMB0GA1UEAwwWSW5zcGVjdGluZyBTaGll\n"
    "bGQgUm9vdDBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABLP3KeyRXzr3n+uFubdW\n"
    "wo1LdMKzJREkflCawTwCnxVw+n1d/NQvZh27A+Ac2MZkmhPYNyxq0dmTCdXzN4qw\n"
    "yrqjYzBhMB0GA1UdDgQWBBRB2KNigJDZztGS4FHJidoRgZEsYTAfBgNVHSMEGDAW\n"
    "gBRB2KNigJDZztGS4FHJidoRgZEsYTAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB\n"
    "/wQEAwIBBjAKBggqhkjOPQQDAgNIADBFAiA3u2N+Ka4sT4iSirb64wiCDbuOkbjJ\n"
    "e/MFKFKo5E3pdAIhAPR22xpNA5ruV5izbCCD28ki22bh7V4bGO2tyd6y8rxa\n"
    "-----END CERTIFICATE-----\n";
// The tests ask for it under "localhost", a name it must carry for the policy check to pass, and
// expect its chain to end at kShieldRoot.
constexpr char kServerCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBwDCCAWagAwIBAgIUbZCOK7OoEGAPqSXfu5bkwTMXSSswCgYIKoZIzj0EAwIw\n"
    "ITEfMB0GA1UEAwwWSW5zcGVjdGluZyBTaGllbGQgUm9vdDAgFw0yNjEyMTQyMjMy\n"
    "MTJaGA8yMTI2MTEyMDIyMzIxMlowFDESMBAGA1UEAwwJbG9jYWxob3N0MFkwEwYH\n"
    "KoZIzj0CAQYIKoZIzj0DAQcDQgAE5AELnyB+9249BoyTw4aylP8//B0+HaIpHhTR\n"
    "2PM6WB7cvOnc0MubZ3UGNb4HeN8ZyPKZLDp2yxrC4Aa1tlvKI6OBhjCBgzAJBgNV\n"
    "HRMEAjAAMAsGA1UdDwQEAwIHgDATBgNVHSUEDDAKBggrBgEFBQcDATAUBgNVHREE\n"
    "DTALgglsb2NhbGhvc3QwHQYDVR0OBBYEFMRO0eeDLtsyfIS0eTDDT2k7PaY3MB8G\n"
    "A1UdIwQYMBaAFEHYo2KAkNnO0ZLgUcmJ2hGBkSxhMAoGCCqGSM49BAMCA0gAMEUC\n"
    "IBgLu1oCPrnZ10qllBnvzUGfr5NLqQl5gfLChsHi1sKAAiEAkS8FRTVrGTXwAuBe\n"
    "XFtXuVAdMyd379nwD547ZrmmGeY=\n"
    "-----END CERTIFICATE-----\n";

// Frees the contexts decode makes with CertCreateCertificateContext.
struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// Two calls: the first, with no buffer, sets `size` to the byte count needed, and the second fills
// `der` and sets `size` to the bytes written. A length of 0 makes the call read the PEM up to its
// terminating NUL. A failed decode gives a null Certificate, which each test asserts against.
Certificate decode(const char* pem) {
  DWORD size = 0;
  ::CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
  std::string der(size, '\0');
  ::CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size, nullptr,
                         nullptr);
  return Certificate(
      ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size));
}

// A chain engine whose only root is `root` (none: no root at all).
class Engine {
 public:
  // A new, empty memory store holds the only certificates the engine may treat as roots.
  explicit Engine(const CERT_CONTEXT* root)
      : store_(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr)) {
    // With no root the store stays empty, so no chain built by this engine can end at a trusted
    // root.
    if (root != nullptr) ::CertAddCertificateContextToStore(store_, root, CERT_STORE_ADD_ALWAYS, nullptr);
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The size declares the struct as ending before dwExclusiveFlags, a size that still covers
    // hExclusiveRoot.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    // An exclusive root store replaces the system's Root stores for this engine, which is how it
    // stands in for the Windows store.
    config.hExclusiveRoot = store_;
    ::CertCreateCertificateChainEngine(&config, &engine_);
  }
  // A copy would free the same engine and close the same store twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // The engine, built with the store as its root store, is freed before the store is closed.
  ~Engine() {
    if (engine_ != nullptr) ::CertFreeCertificateChainEngine(engine_);
    ::CertCloseStore(store_, 0);
  }
  HCERTCHAINENGINE get() const { return engine_; }

 private:
  HCERTSTORE store_;
  // Stays null when CertCreateCertificateChainEngine fails, which the destructor and the tests
  // check.
  HCERTCHAINENGINE engine_ = nullptr;
};

// The chain ends at the only root the engine knows and passes the policy for "localhost", so the
// root's display name comes back.
TEST(SystemTrustReport, NamesTheRootThroughWhichTheStoreTrustsTheServer) {
  const Certificate root = decode(kShieldRoot);
  const Certificate server = decode(kServerCertificate);
  ASSERT_TRUE(root && server);
  const Engine store(root.get());
  // A null engine would make root_trusted_by use the system's default engine, so a failed creation
  // must stop the test here.
  ASSERT_NE(store.get(), nullptr);
  EXPECT_EQ(root_trusted_by(store.get(), server.get(), L"localhost"), "Inspecting Shield Root");
}

// Each expectation fails a different step of root_trusted_by: the trust status of the chain, then
// the SSL policy's name check.
TEST(SystemTrustReport, SaysNothingWhereTheStoreRefusesTheServerToo) {
  const Certificate root = decode(kShieldRoot);
  const Certificate server = decode(kServerCertificate);
  ASSERT_TRUE(root && server);
  const Engine without_root(nullptr);
  // This engine trusts the chain, so the second expectation can fail only on the server name given
  // to the policy.
  const Engine store(root.get());
  EXPECT_EQ(root_trusted_by(without_root.get(), server.get(), L"localhost"), std::nullopt);
  // Trusted, but not for this name.
  EXPECT_EQ(root_trusted_by(store.get(), server.get(), L"mods.kvr.example"), std::nullopt);
}

// The root's name goes through safe_text, which in this expectation writes the line feed as \x0A
// inside the quotes.
TEST(SystemTrustReport, ExplanationNamesTheRootAndWhatToDo) {
  EXPECT_EQ(
      inspected_https_text("Shield\nRoot"),
      "Windows fait confiance a ce certificat par la racine \"Shield\\x0ARoot\", qu'un programme de cet ordinateur "
      "a ajoutee : il inspecte les connexions HTTPS (bouclier web d'un antivirus, proxy d'entreprise). Autorisez "
      "cet outil dans ce programme ou desactivez-y l'analyse HTTPS, puis relancez");
}

}  // namespace
}  // namespace kvr
