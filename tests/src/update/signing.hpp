// Minisign keys and signatures made in the test with libsodium, in the files' exact format, so
// tests can sign any bytes with any key (or a key id that lies).
#pragma once

#include <sodium.h>

#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/base64/base64.hpp"

namespace velvix::testing {

class TestKey {
 public:
  TestKey() {
    // Must run before the other libsodium calls. It returns 1 when the library is already set up,
    // so only a negative result is a failure and many TestKeys can be made.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The updater's `pubkey` setting: Base64 of the whole public-key file.
  std::string pubkey_base64() const {
    // Algorithm tag, key id and key: 2 + 8 + 32 = 42 bytes before encoding.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    const std::string file = "untrusted comment: minisign public key\n" + b64(raw) + "\n";
    return b64(file);
  }

  // A manifest's `signature`: Base64 of the whole signature file, with the trusted comment
  // minisign would write at 2023-11-14T22:13:20Z unless one is given.
  static constexpr std::string_view kTrusted = "timestamp:1700000000\tfile:installer";
  std::string sign_base64(std::span<const unsigned char> data, bool prehashed = true,
                          std::string_view trusted = kTrusted) const {
    std::array<unsigned char, 64> digest{};
    std::span<const unsigned char> message = data;
    if (prehashed) {
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      message = digest;
    }
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_message.append(trusted);
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key_.data());
    const std::string file = "untrusted comment: signature from minisign secret key\n" + b64(raw) +
                             "\ntrusted comment: " + std::string(trusted) + "\n" +
                             b64(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
    return b64(file);
  }

  std::string sign_base64(std::string_view data, bool prehashed = true, std::string_view trusted = kTrusted) const {
    return sign_base64(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()), prehashed, trusted);
  }

 private:
  // The length travels with the view, so zero bytes inside keys and signatures are encoded too.
  static std::string b64(std::string_view bytes) {
    return support::base64::encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace velvix::testing
