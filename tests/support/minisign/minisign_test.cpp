// Fixtures are signed at test time with the minisign command-line tool, in a temporary folder.
#include "support/minisign/minisign.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/files.hpp"
#include "tests/common/run_tool.hpp"
#include "tests/common/temp_dir.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/base64/base64.hpp"


namespace {

using velvix::testing::read_file;

namespace fs = std::filesystem;
namespace ms = support::minisign;

// The texts are spelled out here instead of being taken from the library, so a change of wording
// there fails these tests.
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr const char* kUnsupported = "This signature algorithm is not supported by this implementation";
constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";

using velvix::testing::run_tool;
using velvix::testing::TempDir;

// Truncation matters because minisign_accepts reuses its file names, and a shorter text must not
// keep the tail of a longer one. Binary mode keeps line endings as given.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A final newline does not produce an empty last element, so "a\nb\n" gives two lines. A carriage
// return would stay at the end of its line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Ends every line with a newline, the last one included, so it exactly undoes split_lines for text
// that ends in a newline.
std::string join_lines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// The view does not own the bytes. A temporary string may be passed only where the view is used up
// within the same expression.
std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Re-encodes a Base64 line after changing its decoded bytes.
std::string patch_line(const std::string& line, std::size_t offset, std::string_view replacement) {
  // The offset counts decoded bytes, not Base64 characters. In a signature line the two-byte tag
  // is at 0, the eight-byte key id at 2 and the signature at 10. The replacement overwrites in
  // place, so the length stays the same and offset plus replacement must not run past the end.
  auto bytes = support::base64::decode(line).value();
  std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return support::base64::encode(bytes);
}

// Holds one set of keys and signatures that the tests read but do not change. All four signatures
// cover the same data and are made with key a; key b exists to be the wrong one.
struct Fixtures {
  // minisign_accepts writes its files here too, so the folder is needed as long as the fixtures
  // are in use, not just during construction.
  TempDir dir;
  // 16 bytes of text and 100000 of filling, 100016 in all. The tests change bytes 20 and 50000, so
  // it must not shrink below that.
  std::string data = "installer bytes\n" + std::string(100000, 'x');
  std::string pub_a, pub_b;
  // The _tc signatures carry the fixed text "trusted comment"; the other two have the comment the
  // tool writes by default. The legacy ones are made with -l, which signs the data itself and not
  // its hash.
  std::string sig_hashed, sig_hashed_tc, sig_legacy, sig_legacy_tc;

  Fixtures() {
    const auto p = [&](const char* name) { return (dir.path() / name).string(); };
    write_file(p("data"), data);
    // The order matters: || runs the commands from left to right and stops at the first failure,
    // and the keys must exist before anything is signed with them. -W creates the keys without a
    // password, so the tool does not wait for input.
    if (run_tool({"minisign", "-G", "-W", "-p", p("a.pub"), "-s", p("a.key")}) != 0 ||
        run_tool({"minisign", "-G", "-W", "-p", p("b.pub"), "-s", p("b.key")}) != 0 ||
        run_tool({"minisign", "-S", "-s", p("a.key"), "-m", p("data"), "-x", p("hashed.sig")}) != 0 ||
        run_tool({"minisign", "-S", "-s", p("a.key"), "-m", p("data"), "-x", p("hashed_tc.sig"), "-t",
             "trusted comment"}) != 0 ||
        run_tool({"minisign", "-S", "-l", "-s", p("a.key"), "-m", p("data"), "-x", p("legacy.sig")}) != 0 ||
        run_tool({"minisign", "-S", "-l", "-s", p("a.key"), "-m", p("data"), "-x", p("legacy_tc.sig"), "-t",
             "trusted comment"}) != 0) {
      // A constructor cannot use the ASSERT macros, so an exception reports the failure.
      throw std::runtime_error("minisign could not make the fixtures");
    }
    pub_a = read_file(p("a.pub"));
    pub_b = read_file(p("b.pub"));
    sig_hashed = read_file(p("hashed.sig"));
    sig_hashed_tc = read_file(p("hashed_tc.sig"));
    sig_legacy = read_file(p("legacy.sig"));
    sig_legacy_tc = read_file(p("legacy_tc.sig"));
  }

  // What `minisign -V` says of this public key, signature and data: true when it accepts.
  bool minisign_accepts(const std::string& pub, const std::string& sig, const std::string& bytes) const {
    const auto p = [&](const char* name) { return (dir.path() / name).string(); };
    // The same three names are overwritten on each call, so two calls must not overlap. The method
    // is const because it changes only files, not the object.
    write_file(p("v.pub"), pub);
    write_file(p("v.sig"), sig);
    write_file(p("v.data"), bytes);
    // Any result other than zero counts as a refusal, whatever its reason.
    return run_tool({"minisign", "-V", "-q", "-p", p("v.pub"), "-x", p("v.sig"), "-m", p("v.data")}) == 0;
  }
};

// googletest creates a new object of this class for each test, so the fixtures hang on a static
// pointer: the tool signs once for the whole suite.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures_ = new Fixtures(); }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite. It returns a const reference, so a
  // test that tampers with something has to copy it first.
  static const Fixtures& f() { return *fixtures_; }

  // Our verdict: empty text on success, else the failure text of whichever step failed.
  static std::string ours(const std::string& pub, const std::string& sig, const std::string& bytes) {
    // The steps run in a fixed order: key, signature, then verification. When several inputs are
    // bad, the text is that of the earliest step.
    const auto key = ms::parse_public_key(pub);
    if (!key) return key.error().text;
    const auto signature = ms::parse_signature(sig);
    if (!signature) return signature.error().text;
    const auto ok = ms::verify(*key, *signature, as_bytes(bytes));
    return ok ? "" : ok.error().text;
  }

  static inline Fixtures* fixtures_ = nullptr;
};

TEST_F(Minisign, VerifiesBothFormsWithAndWithoutTrustedComment) {
  for (const auto* sig : {&f().sig_hashed, &f().sig_hashed_tc, &f().sig_legacy, &f().sig_legacy_tc}) {
    EXPECT_EQ(ours(f().pub_a, *sig, f().data), "") << *sig;
  }
  // The tool pre-hashes by default, so only the files made with -l are expected to be plain.
  EXPECT_EQ(ms::parse_signature(f().sig_hashed)->algorithm, ms::Algorithm::prehashed);
  EXPECT_EQ(ms::parse_signature(f().sig_legacy)->algorithm, ms::Algorithm::plain);
  EXPECT_EQ(ms::parse_signature(f().sig_hashed_tc)->trusted_comment, "trusted comment");
  EXPECT_EQ(ms::parse_signature(f().sig_legacy_tc)->trusted_comment, "trusted comment");
  // No untrusted comment was given when signing, so this is the tool's default. The "untrusted
  // comment: " prefix is not part of the parsed value.
  EXPECT_EQ(ms::parse_signature(f().sig_hashed)->untrusted_comment, "signature from minisign secret key");
}

TEST_F(Minisign, VerifiesTheUpdaterBase64Forms) {
  // The whole key file, comment line included, is wrapped in Base64 once more, so the key line
  // itself ends up encoded twice.
  const auto key = ms::public_key_from_base64(support::base64::encode(as_bytes(f().pub_a)));
  ASSERT_TRUE(key.has_value()) << key.error().text;
  for (const auto* sig : {&f().sig_hashed_tc, &f().sig_legacy}) {
    const auto signature = ms::signature_from_base64(support::base64::encode(as_bytes(*sig)));
    ASSERT_TRUE(signature.has_value()) << signature.error().text;
    EXPECT_TRUE(ms::verify(*key, *signature, as_bytes(f().data)).has_value());
  }
}

TEST_F(Minisign, VerifierTakesTheDataInPieces) {
  std::string tampered = f().data;
  tampered[50000] ^= 1;
  for (const auto* sig : {&f().sig_hashed_tc, &f().sig_legacy_tc}) {
    const auto signature = ms::parse_signature(*sig).value();
    const auto feed = [&](const ms::PublicKey& key, const std::string& bytes) {
      // A fresh verifier for each run, so no data from an earlier run is carried over.
      ms::Verifier verifier(key, signature);
      const auto all = as_bytes(bytes);
      // The pieces grow as 1, 4, 13, 40 and so on; the position advances by the old step before
      // the step is enlarged. The 100016 bytes take 11 pieces, the last starting at 44281 and cut
      // by std::min to the 55735 bytes left.
      for (std::size_t at = 0, step = 1; at < all.size(); at += step, step = step * 3 + 1) {
        verifier.update(all.subspan(at, std::min(step, all.size() - at)));
      }
      const auto r = verifier.finish();
      return r ? std::string() : r.error().text;
    };
    const auto key_a = ms::parse_public_key(f().pub_a).value();
    EXPECT_EQ(feed(key_a, f().data), "") << *sig;
    EXPECT_EQ(feed(key_a, tampered), kFailed) << *sig;
    // The wrong key shows up as an error of finish, with the same text as verifying in one go.
    EXPECT_EQ(feed(ms::parse_public_key(f().pub_b).value(), f().data), kDifferentKey) << *sig;
    // No pieces at all is the empty file, which was not signed.
    ms::Verifier empty(key_a, signature);
    EXPECT_EQ(empty.finish().error().text, kFailed);
  }
}

TEST_F(Minisign, Base64SettingErrors) {
  // The Base64 decoder's own text.
  EXPECT_EQ(ms::public_key_from_base64("not base64").error().text, "invalid Base64 character at offset 3");
  EXPECT_EQ(ms::signature_from_base64("dW50cnVzdGVk").has_value(), false);
  // Three characters cannot be whole Base64, which comes in groups of four, so the length is what
  // is reported.
  EXPECT_EQ(ms::signature_from_base64("abc").error().text, "invalid Base64 length");
  // Decodes, but not to UTF-8: the key line of a key file alone ("RWQ..." is binary once decoded).
  const std::string key_line = split_lines(f().pub_a)[1];
  // The message quotes the whole setting and says "signature" even when it is the key that cannot
  // be read. Both cases share this wording.
  const std::string expected = "The signature " + key_line +
                               " could not be decoded, please check if it is a valid base64 string. The signature "
                               "must be the contents of the `.sig` file generated by the packaging tool, as a string.";
  EXPECT_EQ(ms::public_key_from_base64(key_line).error().text, expected);
  const std::string sig_line = split_lines(f().sig_hashed)[1];
  // Reuses the tail of the text above and changes only the quoted line. The search finds the right
  // place because a Base64 line contains no spaces.
  EXPECT_EQ(ms::signature_from_base64(sig_line).error().text,
            "The signature " + sig_line + expected.substr(expected.find(" could not")));
  // UTF-8 but not a key file.
  EXPECT_EQ(ms::public_key_from_base64(support::base64::encode(as_bytes(std::string("hello")))).error().text,
            kInvalidEncoding);
}

TEST_F(Minisign, TamperingFailsWithTheRightText) {
  std::string data = f().data;
  // One flipped bit keeps the length the same, so only the content can give the change away; the
  // longer and the empty data cover the length.
  data[20] ^= 1;
  std::string longer = f().data + "x";
  for (const auto* sig : {&f().sig_hashed_tc, &f().sig_legacy_tc}) {
    SCOPED_TRACE(*sig);
    auto ls = split_lines(*sig);

    EXPECT_EQ(ours(f().pub_a, *sig, data), kFailed);
    EXPECT_EQ(ours(f().pub_a, *sig, longer), kFailed);
    EXPECT_EQ(ours(f().pub_a, *sig, ""), kFailed);

    auto tc = ls;
    // Only the case of the last letter changes. The prefix is intact, so the file still parses,
    // and the failure has to come from the global signature, which covers this comment.
    tc[2] = "trusted comment: trusted commenT";
    EXPECT_EQ(ours(f().pub_a, join_lines(tc), f().data), kFailed);

    // The global signature's first byte flipped (set to a fixed value, it was that value one
    // time in 256, and the signature stood).
    auto global = ls;
    const char first = static_cast<char>(support::base64::decode(global[3]).value()[0] ^ 1);
    global[3] = patch_line(global[3], 0, std::string_view(&first, 1));
    EXPECT_EQ(ours(f().pub_a, join_lines(global), f().data), kFailed);

    // Key ids are compared before the signature is checked, so the wrong key gets its own text and
    // not the general failure.
    EXPECT_EQ(ours(f().pub_b, *sig, f().data), kDifferentKey);

    // Key id rewritten to another key's: the Ed25519 check still fails.
    auto forged = ls;
    const auto b_id = ms::parse_public_key(f().pub_b)->key_id;
    // Skips the two-byte tag and replaces the eight bytes of the key id. The ids now match, so the
    // different key error no longer applies.
    forged[1] = patch_line(forged[1], 2, std::string_view(reinterpret_cast<const char*>(b_id.data()), 8));
    EXPECT_EQ(ours(f().pub_b, join_lines(forged), f().data), kFailed);

    // Plain and pre-hashed tags swapped.
    auto swapped = ls;
    const bool hashed = ms::parse_signature(*sig)->algorithm == ms::Algorithm::prehashed;
    // Both tags are valid, so parsing succeeds and the data is checked in the wrong form.
    swapped[1] = patch_line(swapped[1], 0, hashed ? "Ed" : "ED");
    EXPECT_EQ(ours(f().pub_a, join_lines(swapped), f().data), kFailed);

    auto unknown = ls;
    // A tag that is neither "Ed" nor "ED" is refused with a text of its own, although the rest of
    // the line is well formed.
    unknown[1] = patch_line(unknown[1], 0, "Ex");
    EXPECT_EQ(ours(f().pub_a, join_lines(unknown), f().data), kUnexpectedAlgorithm);
  }
}

TEST_F(Minisign, MalformedFilesAreInvalidEncoding) {
  // In a signature file the lines are the untrusted comment, the signature, the trusted comment
  // and the global signature, at 0 to 3. A key file has a comment at 0 and the key at 1.
  const auto ls = split_lines(f().sig_hashed_tc);
  const auto pl = split_lines(f().pub_a);
  // Each entry breaks one thing in a good file. Cutting the global signature from 88 to 84
  // characters leaves valid Base64 for 63 bytes instead of 64, so a decoder alone would not catch
  // it; the decoded length has to be checked.
  const std::vector<std::string> bad_sigs = {
      "",
      join_lines({ls[0], ls[1], ls[2]}),                             // truncated: no global signature
      join_lines({ls[0], ls[1]}),
      f().sig_hashed_tc.substr(0, f().sig_hashed_tc.size() / 2),     // cut inside a line
      join_lines({"untrusted: x", ls[1], ls[2], ls[3]}),             // comment prefix missing
      join_lines({ls[0], ls[1], "trusted comment:x", ls[3]}),
      join_lines({ls[0], ls[1] + " ", ls[2], ls[3]}),                // whitespace
      join_lines({ls[0], ls[1].substr(0, ls[1].size() - 4), ls[2], ls[3]}),  // too short
      join_lines({ls[0], ls[1] + "AAAA", ls[2], ls[3]}),             // too long
      join_lines({ls[0], "!" + ls[1].substr(1), ls[2], ls[3]}),      // bad Base64
      join_lines({ls[0], ls[1], ls[2], ls[3].substr(0, 84)}),
      join_lines({ls[0], "", ls[1], ls[2], ls[3]}),
  };
  for (const auto& sig : bad_sigs) {
    const auto r = ms::parse_signature(sig);
    ASSERT_FALSE(r.has_value()) << sig;
    EXPECT_EQ(r.error().text, kInvalidEncoding) << sig;
  }
  // Also covers a file with only one of its two lines. The first 52 characters of the key are
  // valid Base64 for 39 bytes, short of the 42 a key needs.
  const std::vector<std::string> bad_keys = {
      "", pl[0] + "\n", pl[1] + "\n", join_lines({pl[0], pl[1] + "="}), join_lines({pl[0], " " + pl[1]}),
      join_lines({pl[0], pl[1].substr(0, 52)}),
  };
  for (const auto& key : bad_keys) {
    const auto r = ms::parse_public_key(key);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error().text, kInvalidEncoding) << key;
  }
  // Kept out of the list because the text differs: the layout is right, but a public key may not
  // carry the "ED" tag that marks a pre-hashed signature.
  EXPECT_EQ(ms::parse_public_key(join_lines({pl[0], patch_line(pl[1], 0, "ED")})).error().text, kUnsupported);
}

TEST_F(Minisign, LineEndingsAndExtraLinesAreTolerated) {
  // Rebuilds the file with \r\n after each line, the trusted comment included. The carriage return
  // must be dropped before the global signature is checked, or the comment would no longer match
  // what was signed.
  const std::string crlf_sig = [] {
    std::string out;
    for (const auto& l : split_lines(f().sig_legacy_tc)) out += l + "\r\n";
    return out;
  }();
  EXPECT_EQ(ours(f().pub_a, crlf_sig, f().data), "");
  std::string no_final = f().sig_hashed_tc;
  // Removes only the final newline, so the global signature ends with the file.
  no_final.pop_back();
  EXPECT_EQ(ours(f().pub_a, no_final, f().data), "");
  EXPECT_EQ(ours(f().pub_a, f().sig_hashed_tc + "more\n", f().data), "");
  // The comment of a key file may be any text, without the prefix that a signature's comment
  // needs. This key also has no final newline.
  EXPECT_EQ(ours("any comment at all\n" + split_lines(f().pub_a)[1], f().sig_hashed, f().data), "");
}

// Our verdict agrees with `minisign -V` on the same files, for both signature forms.
TEST_F(Minisign, AcceptsExactlyWhatMinisignAccepts) {
  const auto pl = split_lines(f().pub_a);
  for (const auto* sig : {&f().sig_hashed_tc, &f().sig_legacy_tc, &f().sig_hashed, &f().sig_legacy}) {
    const auto ls = split_lines(*sig);
    std::string data_flip = f().data;
    // Turns the last x into X, which also shows that the data is read to its very end.
    data_flip.back() ^= 0x20;
    const bool hashed = ms::parse_signature(*sig)->algorithm == ms::Algorithm::prehashed;
    struct Variant {
      const char* name;
      std::string pub, sig, data;
    };
    // The rows state no expected verdict, as the tool supplies it. For that reason a fixed
    // replacement byte is fine here: should it equal the original, both sides simply accept.
    // Offset 63 is the last byte of the global signature, and offset 20 lies inside the signature,
    // past the tag and key id.
    const std::vector<Variant> variants = {
        {"as signed", f().pub_a, *sig, f().data},
        {"data changed", f().pub_a, *sig, data_flip},
        {"data empty", f().pub_a, *sig, ""},
        {"trusted comment changed", f().pub_a, join_lines({ls[0], ls[1], ls[2] + "!", ls[3]}), f().data},
        {"untrusted comment changed", f().pub_a, join_lines({"untrusted comment: other", ls[1], ls[2], ls[3]}),
         f().data},
        {"global signature changed", f().pub_a, join_lines({ls[0], ls[1], ls[2], patch_line(ls[3], 63, "\x7f")}),
         f().data},
        {"signature changed", f().pub_a, join_lines({ls[0], patch_line(ls[1], 20, "\x01"), ls[2], ls[3]}), f().data},
        {"tag swapped", f().pub_a, join_lines({ls[0], patch_line(ls[1], 0, hashed ? "Ed" : "ED"), ls[2], ls[3]}),
         f().data},
        {"other key", f().pub_b, *sig, f().data},
        {"truncated", f().pub_a, join_lines({ls[0], ls[1], ls[2]}), f().data},
        {"comment prefix missing", f().pub_a, join_lines({"comment: x", ls[1], ls[2], ls[3]}), f().data},
        {"trailing space", f().pub_a, join_lines({ls[0], ls[1] + " ", ls[2], ls[3]}), f().data},
        {"extra line", f().pub_a, *sig + "extra\n", f().data},
        {"key comment changed", join_lines({"hello", pl[1]}), *sig, f().data},
        {"key line with space", join_lines({pl[0], pl[1] + " "}), *sig, f().data},
    };
    for (const auto& v : variants) {
      // Only acceptance is compared; the failure texts are fixed by the other tests.
      EXPECT_EQ(ours(v.pub, v.sig, v.data).empty(), f().minisign_accepts(v.pub, v.sig, v.data))
          << v.name << (hashed ? " (pre-hashed)" : " (plain)");
    }
  }
}

// The signing time of a trusted comment: minisign's own "timestamp:" field, strictly.
TEST(MinisignSigningTime, ReadsMinisignsTimestampFieldStrictly) {
  const std::string invalid = "invalid timestamp in the signature's trusted comment";
  // The three alternatives are the three outcomes: a number is the time, nullopt means there is no
  // such field, and a string is the error. Fields are separated by tabs. Once a field starts with
  // "timestamp:", it must be a plain decimal without sign, spaces or leading zero, at most
  // INT64_MAX. Two such fields are refused even when they agree.
  const std::vector<std::pair<std::string, std::variant<std::int64_t, std::nullopt_t, std::string>>> cases = {
      {"timestamp:1700000000\tfile:x", std::int64_t{1700000000}},
      {"timestamp:1797604889\tfile:velvix.deb\thashed", std::int64_t{1797604889}},
      {"file:x\ttimestamp:5", std::int64_t{5}},
      {"timestamp:0", std::int64_t{0}},
      {"timestamp:9223372036854775807", INT64_MAX},
      {"", std::nullopt},
      {"custom comment", std::nullopt},
      {"signed at timestamp:1700000000", std::nullopt},  // not a field of its own
      {"Timestamp:1700000000", std::nullopt},
      {"timestamp:", invalid},
      {"timestamp:9223372036854775808", invalid},
      {"timestamp:99999999999999999999", invalid},
      {"timestamp:01700000000", invalid},
      {"timestamp:-1", invalid},
      {"timestamp:+1700000000", invalid},
      {"timestamp: 1700000000", invalid},
      {"timestamp:1700000000 ", invalid},
      {"timestamp:17e8", invalid},
      {"timestamp:1700000000\ttimestamp:1800000000", invalid},
      {"timestamp:1700000000\ttimestamp:1700000000", invalid},
  };
  for (const auto& [comment, want] : cases) {
    const auto got = ms::signing_time(comment);
    if (const auto* text = std::get_if<std::string>(&want)) {
      ASSERT_FALSE(got) << comment;
      EXPECT_EQ(got.error().text, *text) << comment;
    } else {
      ASSERT_TRUE(got) << comment << ": " << got.error().text;
      if (std::holds_alternative<std::nullopt_t>(want)) {
        // The result has two layers: it succeeded, and the optional inside it is empty. A comment
        // without a timestamp is no error.
        EXPECT_EQ(*got, std::nullopt) << comment;
      } else {
        EXPECT_EQ(*got, std::get<std::int64_t>(want)) << comment;
      }
    }
  }
}

// What the minisign tool writes by default reads as the time it signed.
TEST_F(Minisign, TheToolsDefaultCommentCarriesTheSigningTime) {
  // Taken before signing, so that the time in the comment must lie between this value and the
  // clock read at the end, with both ends included.
  const auto before = std::time(nullptr);
  TempDir dir;
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", p("k.pub"), "-s", p("k.key")}), 0);
  // The temporary stream is closed at the end of this statement, so the data is on disk before the
  // tool reads it.
  std::ofstream(p("data")) << "x";
  // Without -x the signature goes to the data file's name plus .minisig, and without -t the tool
  // writes its default trusted comment, which is what is tested here.
  ASSERT_EQ(run_tool({"minisign", "-S", "-s", p("k.key"), "-m", p("data")}), 0);
  const auto signature = ms::parse_signature(read_file(p("data.minisig")));
  ASSERT_TRUE(signature) << signature.error().text;
  const auto time = ms::signing_time(signature->trusted_comment);
  ASSERT_TRUE(time) << time.error().text;
  // Checks the inner optional, which must hold a value before the double dereference below.
  ASSERT_TRUE(time->has_value()) << signature->trusted_comment;
  EXPECT_GE(**time, before);
  EXPECT_LE(**time, std::time(nullptr));
  // The counterpart: a comment given with -t replaces the default one, so it carries no time.
  EXPECT_EQ(ms::signing_time(ms::parse_signature(f().sig_hashed_tc)->trusted_comment).value(), std::nullopt);
}

}  // namespace
