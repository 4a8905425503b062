#include "support/base64/base64.hpp"

#include <sodium.h>

namespace support::base64 {
namespace {

void ensure_sodium() {
  // sodium_init() is itself idempotent and thread-safe; the static keeps it to one call.
  [[maybe_unused]] static const int once = sodium_init();
}

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// libsodium only says "no"; name the first reason we can see.
Error diagnose(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!in_alphabet(text[i]) && text[i] != '=') {
      return Error{"invalid Base64 character at offset " + std::to_string(i)};
    }
  }
  if (text.size() % 4 != 0) return Error{"invalid Base64 length"};
  return Error{"invalid Base64 text"};
}

}  // namespace

Result<std::vector<unsigned char>> decode(std::string_view text) {
  ensure_sodium();
  // libsodium 1.0.18 takes some bytes above 0x7F for alphabet characters: check them here.
  for (const char c : text)
    if (!in_alphabet(c) && c != '=') return std::unexpected(diagnose(text));
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != text.data() + text.size()) return std::unexpected(diagnose(text));
  out.resize(written);
  return out;
}

std::string encode(std::span<const unsigned char> bytes) {
  ensure_sodium();
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // drop the terminating NUL
  return out;
}

}  // namespace support::base64
