// Base64 with the standard alphabet and required padding (RFC 4648 section 4), on libsodium.
// Decoding takes the whole text or nothing: no whitespace, no trailing characters, no
// non-zero bits in the last character.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/common/result.hpp"

namespace support::base64 {

// Errors: "invalid Base64 character at offset N", "invalid Base64 length", "invalid Base64 text".
Result<std::vector<unsigned char>> decode(std::string_view text);

std::string encode(std::span<const unsigned char> bytes);

}  // namespace support::base64
