#include "network/manifest_fetch.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "manifest/manifest_validation.h"
#include "network/access_policy.h"

namespace kvr {
namespace {

// Keeps at most one byte past the cap, so that a hostile server is cut off after one buffer however much it sends.
class CappedBody final : public ResponseSink {
 public:
  Result<void> begin(const HttpResponse& response) override {
    declared_length_ = response.content_length;
    // Room for the whole body at once: growing by doubling would hold up to twice the manifest's size.
    if (declared_length_ && *declared_length_ <= kMaxManifestBytes) text_.reserve(*declared_length_);
    return ok();
  }

  Result<BodyAction> write(std::span<const std::byte> bytes) override {
    const std::size_t room = kMaxManifestBytes + 1 - text_.size();
    const std::size_t taken = std::min(room, bytes.size());
    text_.append(reinterpret_cast<const char*>(bytes.data()), taken);
    return text_.size() > kMaxManifestBytes ? BodyAction::kStop : BodyAction::kContinue;
  }

  const std::string& text() const { return text_; }
  const std::optional<std::uint64_t>& declared_length() const { return declared_length_; }

 private:
  std::string text_;
  std::optional<std::uint64_t> declared_length_;
};

Result<void> check_package_sources(const Manifest& manifest, const ManifestSource& source) {
  for (const Package& package : manifest.packages) {
    auto url = parse_url(package.url);
    if (!url) return std::move(url.error());
    if (!is_allowed_source(*url, source.url, source.allow_local_http)) {
      return Error("Source non autorisee pour " + package.id);
    }
  }
  return ok();
}

}  // namespace

Result<Manifest> fetch_manifest(const ManifestSource& source) {
  CappedBody body;
  auto received = source.client->get(source.url, body, kManifestTimeLimit);
  if (!received) return std::move(received.error());
  if (body.text().size() > kMaxManifestBytes) return Error("Manifeste trop volumineux");
  // A manifest cut short is a failed request, never a shorter manifest.
  if (body.declared_length() && *received < *body.declared_length()) {
    return request_failure(source.url, Error(kBodyCutShortMessage).context(kTransferMessage));
  }
  auto manifest = parse_manifest(body.text());
  if (!manifest) return std::move(manifest.error());
  if (auto valid = validate_manifest(*manifest); !valid) return std::move(valid.error());
  if (auto allowed = check_package_sources(*manifest, source); !allowed) return std::move(allowed.error());
  return manifest;
}

}  // namespace kvr
