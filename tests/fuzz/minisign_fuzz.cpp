// minisign keys and signatures, verified against a fixed key. Input: a signature file (or a key
// file), then optionally 0xFF and the signed data (without one: the seeds' data).
//   - whatever parses verifies without harm, and the one-shot check and the streamed check in
//     two pieces give the same answer;
//   - a signature that verifies names the key, and no longer verifies for other data;
//   - the Base64 forms read what the plain forms read; failures carry the documented texts;
//   - the signing time of a trusted comment (the parsed signature's, and the whole first part
//     taken as one) is its one "timestamp:" field written back exactly, none when no field
//     starts so, or the documented failure.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64/base64.hpp"
#include "support/minisign/minisign.hpp"
#include "support/utf8/utf8.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace ms = support::minisign;

namespace {

// A throw-away test key (no secret kept); the corpus holds signatures it made over kData.
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 6EFA5C0DDAE272C3\n"
    "RWTDcuLaDVz6bmwpNJblO9s73AdrRXTdiSEK0b9IWYQi8s5k76K8PDTo\n";
constexpr std::string_view kData = "velvix fuzz data\n";

const std::set<std::string> kErrors = {
    "Invalid encoding in minisign data",
    "Unexpected signature algorithm",
    "This signature algorithm is not supported by this implementation",
    "The signature was created with a different key than the one provided",
    "The signature verification failed",
};

bool known_error(const std::string& text) {
  return kErrors.contains(text) || text.starts_with("The signature ") || text.starts_with("invalid Base64");
}

support::Result<void> streamed(const ms::PublicKey& key, const ms::Signature& sig, std::span<const unsigned char> data) {
  ms::Verifier v(key, sig);
  const std::size_t cut = data.size() / 3;
  v.update(data.first(cut));
  v.update(data.subspan(cut));
  return v.finish();
}

std::string b64(std::string_view text) {
  return support::base64::encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// signing_time's answer, checked against the fields of the comment.
void check_signing_time(std::string_view comment) {
  const auto time = ms::signing_time(comment);
  std::vector<std::string_view> stamps;
  for (std::string_view rest = comment;;) {
    const auto tab = rest.find('\t');
    if (rest.substr(0, tab).starts_with("timestamp:")) stamps.push_back(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!time) {
    FUZZ_CHECK(time.error().text == "invalid timestamp in the signature's trusted comment", time.error().text);
    FUZZ_CHECK(!stamps.empty(), std::string(comment));
  } else if (!*time) {
    FUZZ_CHECK(stamps.empty(), std::string(comment));
  } else {
    FUZZ_CHECK(**time >= 0 && stamps.size() == 1, std::string(comment));
    FUZZ_CHECK(stamps[0] == "timestamp:" + std::to_string(**time), std::string(comment));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ms::PublicKey key = *ms::parse_public_key(kKeyFile);
  const auto parts = fuzz::split_ff(fuzz::text(data, size));
  const std::string_view signed_text = parts.has_second ? parts.second : kData;
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size());

  auto sig = ms::parse_signature(parts.first);
  check_signing_time(parts.first);
  if (sig) check_signing_time(sig->trusted_comment);
  // The Base64 forms also refuse text that is not UTF-8.
  const bool utf8 = support::utf8::is_valid(parts.first);
  auto sig64 = ms::signature_from_base64(b64(parts.first));
  FUZZ_CHECK(!sig64 || sig.has_value(), std::string(parts.first));
  FUZZ_CHECK(!utf8 || sig.has_value() == sig64.has_value(), std::string(parts.first));
  if (!sig) {
    FUZZ_CHECK(known_error(sig.error().text), sig.error().text);
  } else {
    if (sig64) FUZZ_CHECK(sig64->signature == sig->signature && sig64->trusted_comment == sig->trusted_comment, "");
    const auto once = ms::verify(key, *sig, bytes);
    const auto pieces = streamed(key, *sig, bytes);
    FUZZ_CHECK(once.has_value() == pieces.has_value(), std::string(parts.first));
    if (!once) {
      FUZZ_CHECK(known_error(once.error().text), once.error().text);
      FUZZ_CHECK(pieces.error() == once.error(), pieces.error().text);
    } else {
      FUZZ_CHECK(sig->key_id == key.key_id, "");
      std::vector<unsigned char> other(bytes.begin(), bytes.end());
      other.push_back('!');
      FUZZ_CHECK(!ms::verify(key, *sig, other).has_value(), "verifies for other data");
      ms::Signature changed = *sig;
      changed.trusted_comment += "!";
      FUZZ_CHECK(!ms::verify(key, changed, bytes).has_value(), "verifies with another trusted comment");
    }
  }

  auto k = ms::parse_public_key(parts.first);
  auto k64 = ms::public_key_from_base64(b64(parts.first));
  FUZZ_CHECK(!k64 || k.has_value(), std::string(parts.first));
  FUZZ_CHECK(!utf8 || k.has_value() == k64.has_value(), std::string(parts.first));
  if (k) {
    if (k64) FUZZ_CHECK(k->key == k64->key && k->key_id == k64->key_id, "");
    if (sig) (void)ms::verify(*k, *sig, bytes);
  } else {
    FUZZ_CHECK(known_error(k.error().text), k.error().text);
  }
  return 0;
}
