// Verification of minisign signatures (Ed25519; plain "Ed" and BLAKE2b-512 pre-hashed "ED").
//
// Public-key file: an untrusted comment line (its text is not checked, as minisign does not),
// then the Base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key.
// Signature file: "untrusted comment: ..." line; Base64 of algorithm ("Ed" or "ED") + 8-byte key
// id + 64-byte signature; "trusted comment: ..." line; Base64 of the 64-byte global signature
// over (signature || trusted comment text).
// Lines end in "\n" or "\r\n"; the last line's end is optional; lines past the required ones are
// ignored, as minisign ignores them.
//
// Failure texts:
//   "Invalid encoding in minisign data"                   malformed line, bad Base64, wrong length
//   "Unexpected signature algorithm"                      signature tag other than "Ed"/"ED"
//   "This signature algorithm is not supported by this implementation"   key tag other than "Ed"
//   "The signature was created with a different key than the one provided"
//   "The signature verification failed"                  data or trusted comment does not verify
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace support::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

enum class Algorithm { plain, prehashed };  // "Ed": over the data; "ED": over BLAKE2b-512(data)

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string untrusted_comment;  // text after "untrusted comment: "
  std::string trusted_comment;    // text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view file_text);

// The updater's key setting: Base64 of the whole public-key file. A decoding error carries the
// Base64 decoder's text; decoded bytes that are not UTF-8 fail with "The signature <text> could
// not be decoded, ...".
Result<PublicKey> public_key_from_base64(std::string_view base64_text);

Result<Signature> parse_signature(std::string_view file_text);

// Base64 of the whole signature file, with the same rules as public_key_from_base64.
Result<Signature> signature_from_base64(std::string_view base64_text);

// The signing time a trusted comment states, in seconds since 1970-01-01T00:00:00Z: the value of
// its "timestamp:" field, as minisign writes it ("timestamp:1700000000\tfile:x\thashed"; fields
// are separated by tabs). nullopt when no field starts with "timestamp:" (a comment of the
// signer's own choosing). A field that does must be a decimal number as minisign writes it
// (digits only, no leading zero, at most 2^63 - 1), and there is at most one such field;
// otherwise "invalid timestamp in the signature's trusted comment". The comment is proven only
// by verify().
Result<std::optional<std::int64_t>> signing_time(std::string_view trusted_comment);

// Checks the key id, the signature over the data and the global signature over the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const unsigned char> data);

// The same check for data that arrives in pieces: update() with each piece in order, then
// finish() once. The pre-hashed form streams through BLAKE2b-512; the plain form has to keep a
// copy of all the data, since Ed25519 signs the message as a whole.
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& signature);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void update(std::span<const unsigned char> piece);
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace support::minisign
