/*
 * Checks the Base64 encoder and decoder against known pairs, every byte value and a list of
 * malformed texts. Decoding is strict: it takes only the standard alphabet with exact padding, and
 * reports the first bad character by its offset.
 */
#include "support/base64/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::base64::decode;
using support::base64::encode;

std::vector<unsigned char> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(encode(bytes(plain)), coded);
    const auto decoded = decode(coded);
    ASSERT_TRUE(decoded.has_value()) << coded << ": " << decoded.error().text;
    EXPECT_EQ(*decoded, bytes(plain));
  }
}

TEST(Base64, RoundTripsEveryByteValueWithTheStandardAlphabet) {
  // The 256 values fill 85 groups of three with one byte over, so padding is covered too. The
  // group starting at 249 begins with `+` (249 >> 2 is 62) and the one at 252 with `/` (63).
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  const std::string text = encode(all);
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  EXPECT_EQ(decode(text), all);
  // The URL-safe alphabet is not accepted.
  EXPECT_EQ(decode("-_-_").error().text, "invalid Base64 character at offset 0");
}

TEST(Base64, RejectsWhatIsNotExactlyPaddedBase64) {
  // Characters are judged before the length: `Zm9v ` has five, yet the error names offset 4.
  // `Zh==` fails because `h` is 33, whose low four bits must be zero; `g`, 32, is the valid
  // ending. The text is a `std::string` with a given size so that the embedded zero byte is kept.
  const std::pair<std::string, const char*> cases[] = {
      {"Zg", "invalid Base64 length"},                        // padding required
      {"Zg=", "invalid Base64 length"},                       // short padding
      {"Zm9", "invalid Base64 length"},
      {"Zg===", "invalid Base64 length"},
      {"Zg==Zg==", "invalid Base64 text"},                    // data after the padding
      {"Zh==", "invalid Base64 text"},                        // non-zero bits in the last character
      {"Zm9=", "invalid Base64 text"},
      {"=", "invalid Base64 length"},
      {"====", "invalid Base64 text"},
      {"Zm9v ", "invalid Base64 character at offset 4"},      // trailing whitespace
      {" Zm9v", "invalid Base64 character at offset 0"},
      {"Zm9v\n", "invalid Base64 character at offset 4"},
      {"Zm\n9v", "invalid Base64 character at offset 2"},
      {"Zm9v!", "invalid Base64 character at offset 4"},      // trailing garbage
      {std::string("Zm9v\0Zm9v", 9), "invalid Base64 character at offset 4"},
      {"Zm9v\xc3\xa9", "invalid Base64 character at offset 4"},
  };
  for (const auto& [text, error] : cases) {
    const auto r = decode(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text, error) << text;
  }
}

}  // namespace
