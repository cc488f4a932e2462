// HTTPS against a certificate authority made for the test run, served by an OpenSSL server on a thread of the
// test binary. Linux only: the server side needs OpenSSL's TLS library.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/http_client.h"
#include "network/testing/recording_sink.h"
#include "platform/testing/loopback_listener.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Context = std::unique_ptr<SSL_CTX, ContextFree>;

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A key pair and its certificate; `issuer` signs it, or it signs itself when there is none.
struct Identity {
  Key key;
  Certificate certificate;

  std::string pem() const {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(memory);
    return text;
  }
};

Identity make_identity(const char* common_name, const Identity* issuer, const char* subject_alt_name) {
  static long serial = 1;
  Identity identity{Key(EVP_EC_gen("P-256")), Certificate(X509_new())};
  X509* certificate = identity.certificate.get();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, identity.key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* issuer_certificate = issuer != nullptr ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer_certificate));
  add_extension(certificate, issuer_certificate, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(certificate, issuer_certificate, NID_authority_key_identifier, "keyid:always");
    add_extension(certificate, issuer_certificate, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, issuer_certificate, NID_ext_key_usage, "serverAuth");
    add_extension(certificate, issuer_certificate, NID_subject_alt_name, subject_alt_name);
  }
  X509_sign(certificate, issuer != nullptr ? issuer->key.get() : identity.key.get(), EVP_sha256());
  return identity;
}

// Answers every connection with `response` after a TLS handshake with `identity`. OpenSSL works on a memory BIO
// pair and the bytes travel through the platform's loopback socket, so the test needs no socket header of its own.
class TlsServer {
 public:
  TlsServer(const Identity& identity, std::string response)
      : context_(SSL_CTX_new(TLS_server_method())), response_(std::move(response)) {
    SSL_CTX_use_certificate(context_.get(), identity.certificate.get());
    SSL_CTX_use_PrivateKey(context_.get(), identity.key.get());
    auto listener = listen_on_loopback();
    if (!listener) return;
    listener_ = std::move(*listener);
    thread_ = std::thread([this] { serve(); });
  }

  ~TlsServer() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    (void)connect_to_loopback(port());
    thread_.join();
  }

  std::uint16_t port() const { return listener_ ? listener_->port() : 0; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port()) + path; }

 private:
  void serve() {
    for (;;) {
      auto connection = listener_->accept();
      if (stopping_) return;
      if (connection) answer(**connection);
    }
  }

  void answer(LoopbackConnection& connection) {
    SSL* ssl = SSL_new(context_.get());
    BIO* inside = nullptr;
    BIO* outside = nullptr;
    BIO_new_bio_pair(&inside, 0, &outside, 0);
    SSL_set_bio(ssl, inside, inside);
    bool open = drive(ssl, outside, connection, [ssl] { return SSL_accept(ssl); });
    std::string head;
    while (open && head.find("\r\n\r\n") == std::string::npos) {
      char buffer[4096];
      int n = 0;
      open = drive(ssl, outside, connection, [&] { return n = SSL_read(ssl, buffer, sizeof buffer); });
      if (open) head.append(buffer, static_cast<std::size_t>(n));
    }
    if (open) {
      drive(ssl, outside, connection,
            [&] { return SSL_write(ssl, response_.data(), static_cast<int>(response_.size())); });
      drive(ssl, outside, connection, [ssl] { return SSL_shutdown(ssl); });
    }
    SSL_free(ssl);
    BIO_free(outside);
    ERR_clear_error();
  }

  // Runs `operation` until it succeeds, moving bytes between the BIO pair and the socket; false when it fails.
  template <typename Operation>
  static bool drive(SSL* ssl, BIO* outside, LoopbackConnection& connection, Operation operation) {
    char buffer[16384];
    for (;;) {
      const int result = operation();
      for (int n; (n = BIO_read(outside, buffer, sizeof buffer)) > 0;) {
        if (!connection.send(std::as_bytes(std::span(buffer, static_cast<std::size_t>(n))))) return false;
      }
      if (result > 0) return true;
      if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ) return false;
      auto count = connection.receive(std::as_writable_bytes(std::span(buffer)));
      if (!count || *count == 0) return false;
      BIO_write(outside, buffer, static_cast<int>(*count));
    }
  }

  Context context_;
  std::string response_;
  std::unique_ptr<LoopbackListener> listener_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

const std::string kSecureResponse = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";

class HttpClientTlsTest : public ::testing::Test {
 protected:
  // The chain of messages of a request for `url` by a client that also trusts `extra_roots`, or "(succeeded)".
  std::vector<std::string> failure_of(const std::string& url, const std::string& extra_roots) {
    HttpClientSettings settings;
    settings.extra_root_certificates = extra_roots;
    auto client = make_http_client(settings);
    EXPECT_TRUE(client) << client.error().to_string();
    RecordingSink sink;
    auto got = (*client)->get(*parse_url(url), sink);
    if (got) return {"(succeeded)"};
    return got.error().messages();
  }

  Identity authority = make_identity("KVR Test Root", nullptr, nullptr);
  Identity other_authority = make_identity("KVR Other Root", nullptr, nullptr);
  Identity good = make_identity("127.0.0.1", &authority, "IP:127.0.0.1");
};

TEST_F(HttpClientTlsTest, AcceptsACertificateWhoseRootIsHandedIn) {
  TlsServer server(good, kSecureResponse);
  ASSERT_NE(server.port(), 0);
  HttpClientSettings settings;
  settings.extra_root_certificates = authority.pem();
  auto client = make_http_client(settings);
  ASSERT_TRUE(client);
  RecordingSink sink;
  auto got = (*client)->get(*parse_url(server.url("/m.json")), sink);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(sink.body, "secure");
}

TEST_F(HttpClientTlsTest, RefusesAnUnknownRoot) {
  TlsServer server(good, kSecureResponse);
  ASSERT_NE(server.port(), 0);
  const std::vector<std::string> unknown_root{
      "Echec de la requete vers " + server.url("/m.json"), "Certificat du serveur refuse",
      "SSL certificate problem: unable to get local issuer certificate (curl error 60)"};
  EXPECT_EQ(failure_of(server.url("/m.json"), ""), unknown_root);
  EXPECT_EQ(failure_of(server.url("/m.json"), other_authority.pem()), unknown_root);
}

TEST_F(HttpClientTlsTest, RefusesACertificateForAnotherHost) {
  const Identity elsewhere = make_identity("mods.kvr.example", &authority, "DNS:mods.kvr.example");
  TlsServer server(elsewhere, kSecureResponse);
  ASSERT_NE(server.port(), 0);
  const std::vector<std::string> expected{
      "Echec de la requete vers " + server.url("/m.json"), "Certificat du serveur refuse",
      "SSL: no alternative certificate subject name matches target host name '127.0.0.1' (curl error 60)"};
  EXPECT_EQ(failure_of(server.url("/m.json"), authority.pem()), expected);
}

TEST_F(HttpClientTlsTest, IgnoresOpenSslsDefaultCertificateLocations) {
  // Were the system's store consulted, OpenSSL's variables would bring the test root in through it.
  TempFolder folder;
  const std::filesystem::path root = folder.write("root.pem", authority.pem());
  ::setenv("SSL_CERT_FILE", root.c_str(), 1);
  ::setenv("SSL_CERT_DIR", folder.path().c_str(), 1);
  TlsServer server(good, kSecureResponse);
  const std::vector<std::string> messages = failure_of(server.url("/m.json"), "");
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Certificat du serveur refuse");
}

TEST_F(HttpClientTlsTest, RefusesARedirectToPlainHttpWhenHttpsOnly) {
  TlsServer server(good, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/m.json\r\nContent-Length: 0\r\n\r\n");
  ASSERT_NE(server.port(), 0);
  HttpClientSettings settings;
  settings.extra_root_certificates = authority.pem();
  settings.redirect_rule = [](const Url&, std::span<const Url>) { return true; };
  auto client = make_http_client(settings);
  ASSERT_TRUE(client);
  RecordingSink sink;
  auto got = (*client)->get(*parse_url(server.url("/m.json")), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "Echec de la requete vers " + server.url("/m.json") + ": HTTPS obligatoire pour http://127.0.0.1:1/m.json");
}

}  // namespace
}  // namespace kvr
