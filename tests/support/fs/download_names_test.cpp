// Download names made safe, numbered and claimed without replacing a file.
#include "support/fs/download_names.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fs/atomic_file.hpp"
#include "support/utf8/utf8.hpp"
#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"

namespace sfs = support::fs;
namespace stdfs = std::filesystem;
using velvix::testing::read_file;
using velvix::testing::TempDir;
using velvix::testing::write_file;

namespace {

// n counts copies, not bytes: repeat("é", 125) is 250 bytes long. Zero or less gives an empty
// string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every entry of the folder (links not followed) with its bytes, or "<folder>" / "-> target".
std::map<std::string, std::string> contents_of(const stdfs::path& folder) {
  // The map orders entries by name, so two snapshots can be compared with ==, although
  // directory_iterator promises no order.
  std::map<std::string, std::string> contents;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    // Links have to be tested first: is_directory() follows them, so a link to a folder would be
    // listed as a folder, and a dangling link would fall through to read_file().
    if (entry.is_symlink()) {
      contents[name] = "-> " + stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      contents[name] = "<folder>";
    } else {
      contents[name] = read_file(entry.path());
    }
  }
  return contents;
}

TEST(SafeDownloadName, HostileSuggestions) {
  struct Case {
    std::string suggested;
    std::string safe;
  };
  // The rules apply in sequence. "dir/.." gives the part "..", whose dots are stripped, and the
  // empty rest becomes "download"; "\x01\x1f.profile" loses its controls before its leading dot. A
  // dot at the end stays, a space there does not. In "a\xc0\xaf-b" the "-" also ends the hex
  // escape, which would otherwise take in the "b".
  const std::vector<Case> cases = {
      {"report.csv", "report.csv"},
      {"Résumé 2024 (final).pdf", "Résumé 2024 (final).pdf"},
      // Paths: only the last part that is not empty.
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\System32\\evil.dll", "evil.dll"},
      {"/etc/shadow", "shadow"},
      {"C:\\Users\\ann\\notes.txt", "notes.txt"},
      {"a/b\\c/d.txt", "d.txt"},
      {"photos/", "photos"},
      {"../", "download"},
      {"..\\", "download"},
      {"/", "download"},
      {"dir/..", "download"},
      // Dots and spaces.
      {".", "download"},
      {"..", "download"},
      {"....", "download"},
      {"", "download"},
      {"   ", "download"},
      {".bashrc", "bashrc"},
      {" . .hidden.txt ", "hidden.txt"},
      {"file.txt.", "file.txt."},
      {"name  with  spaces.txt", "name  with  spaces.txt"},
      // Control characters, C0, DEL and C1, dropped; other characters kept.
      {std::string("a\0b.txt", 7), "ab.txt"},
      {"new\nline\r\t.txt", "newline.txt"},
      {"del\x7f.txt", "del.txt"},
      {"\x01\x1f.profile", "profile"},  // the dot leads once the controls are gone
      {"c1\xc2\x80\xc2\x85\xc2\x9f.txt", "c1.txt"},
      {"nbsp\xc2\xa0kept.txt", "nbsp\xc2\xa0kept.txt"},
      {"\uFF0Ffullwidth.txt", "\uFF0Ffullwidth.txt"},  // U+FF0F is no separator here
      // Formatting that disguises the extension: "invoice<RLO>fdp.exe" shows as "invoiceexe.pdf".
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u200F.hidden", "hidden"},
      {"line\u2028sep.txt", "linesep.txt"},
      // Invalid UTF-8 becomes U+FFFD.
      {"caf\xe9.txt", "caf\uFFFD.txt"},
      {"cut \xf0\x9f\x98.txt", "cut \uFFFD.txt"},  // an emoji missing its last byte
      {"ends in \xf0\x9f", "ends in \uFFFD"},
      {"a\xc0\xaf-b", "a\uFFFD\uFFFD-b"},  // an overlong '/' separates nothing
      {"\xed\xa0\x80.txt", "\uFFFD\uFFFD\uFFFD.txt"},  // a surrogate
  };
  for (const auto& c : cases) {
    const std::string safe = sfs::safe_download_name(c.suggested);
    EXPECT_EQ(safe, c.safe) << "suggested: " << c.suggested;
    // Cleaning a clean name must change nothing, or a name passed through twice would differ from
    // the one first reported.
    EXPECT_EQ(sfs::safe_download_name(safe), safe) << "suggested: " << c.suggested;
  }
}

// Past 255 bytes the part before the extension is cut on a character boundary.
TEST(SafeDownloadName, LongNamesAreCutBeforeTheExtension) {
  struct Case {
    const char* what;
    std::string suggested;
    std::string safe;
  };
  // The extension, its dot included, is kept whole and the stem gets the rest of 255 bytes. With
  // ".pdf" that leaves 251, so 125 "é" of two bytes (250) fit; "x" and 83 "日" of three bytes also
  // make 250, while an 84th would make 253. ".tar.gz" counts as one extension and leaves 248,
  // exactly 62 emoji. With the dot, 31 letters make 32 bytes and still count as an extension; 32
  // letters make 33 and are cut like any other text. In the row of 254 "a", byte 255 is a space,
  // which is then trimmed.
  const std::vector<Case> cases = {
      {"ASCII without extension", std::string(300, 'a'), std::string(255, 'a')},
      {"two-byte characters, cut point inside one", repeat("é", 300) + ".pdf", repeat("é", 125) + ".pdf"},
      {"three-byte characters after one ASCII byte", "x" + repeat("日", 100) + ".txt", "x" + repeat("日", 83) + ".txt"},
      {"emoji and a double extension", repeat("😀", 100) + ".tar.gz", repeat("😀", 62) + ".tar.gz"},
      {"emoji without extension", repeat("😀", 70), repeat("😀", 63)},
      {"an extension of 33 bytes is none", std::string(250, 'a') + "." + std::string(32, 'x'),
       std::string(250, 'a') + "." + std::string(4, 'x')},
      {"an extension of 32 bytes is kept", std::string(250, 'a') + "." + std::string(31, 'x'),
       std::string(223, 'a') + "." + std::string(31, 'x')},
      {"a cut that ends in a space", std::string(254, 'a') + " bbbb", std::string(254, 'a')},
      {"a path before a long name", "../../" + repeat("ж", 200) + ".doc", repeat("ж", 125) + ".doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string safe = sfs::safe_download_name(c.suggested);
    EXPECT_EQ(safe, c.safe);
    // The limit is on bytes, not characters: size() of a std::string measures just that.
    EXPECT_LE(safe.size(), 255u);
    EXPECT_TRUE(support::utf8::is_valid(safe));
    // Cutting must be stable too: a shortened name already fits and ends in no space, so a second
    // pass finds nothing to do.
    EXPECT_EQ(sfs::safe_download_name(safe), safe);
  }
}

TEST(NumberedName, NumberGoesBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned n;
    std::string numbered;
  };
  // Number 0 means the name as it is. ".tar" joins the ending after it only for compression
  // endings and only behind a stem: "archive.tar.gz" is split before ".tar", "notes.tar.txt"
  // before ".txt", and "tar.gz" before ".gz". A lone final dot, a space after the dot or more than
  // 32 bytes with the dot mean no extension, so the number goes last.
  const std::vector<Case> cases = {
      {"report.csv", 1, "report (1).csv"},
      {"report.csv", 0, "report.csv"},
      {"notes", 2, "notes (2)"},
      {"archive.tar.gz", 1, "archive (1).tar.gz"},
      {"backup.tar.bz2", 12, "backup (12).tar.bz2"},
      {"IMAGE.TAR.XZ", 3, "IMAGE (3).TAR.XZ"},
      {"data.tar.zst", 4, "data (4).tar.zst"},
      {"tar.gz", 1, "tar (1).gz"},  // no stem before ".tar"
      {"x.tar", 1, "x (1).tar"},
      {"notes.tar.txt", 1, "notes.tar (1).txt"},
      {"a.tgz", 1, "a (1).tgz"},
      {"v1.2.3", 1, "v1.2 (1).3"},
      {"Mr. Smith report", 1, "Mr. Smith report (1)"},  // a space: no extension
      {"file.", 1, "file. (1)"},
      {"bashrc", 9999, "bashrc (9999)"},
      {"x." + std::string(32, 'e'), 1, "x." + std::string(32, 'e') + " (1)"},
      {"max.bin", UINT_MAX, "max (4294967295).bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(sfs::numbered_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
}

TEST(NumberedName, LongNamesStayWithin255Bytes) {
  struct Case {
    std::string name;
    unsigned n;
    std::string numbered;
  };
  // Number and extension are reserved first and the stem is cut to what is left: " (9999)" takes 7
  // bytes and ".pdf" 4, so 244 of the 251 "a" remain. For " (10).tar.gz" 12 bytes go, and of the
  // 243 left 60 emoji use 240. In the row of 247 "a", cutting the stem "a… (1)" to its 247 bytes
  // of room and adding " (1).pdf" would rebuild the very name given, so one more character is
  // dropped; otherwise a taken name would be tried again as its own successor.
  const std::vector<Case> cases = {
      {std::string(255, 'a'), 1, std::string(251, 'a') + " (1)"},
      {std::string(251, 'a') + ".pdf", 9999, std::string(244, 'a') + " (9999).pdf"},
      {repeat("é", 125) + ".pdf", 1, repeat("é", 123) + " (1).pdf"},  // 247 bytes of room: 123 characters
      {repeat("😀", 62) + ".tar.gz", 10, repeat("😀", 60) + " (10).tar.gz"},
      // At the limit and ending in the number already: still a name of its own.
      {std::string(247, 'a') + " (1).pdf", 1, std::string(246, 'a') + " (1).pdf"},
      {repeat("é", 123) + " (10).pdf", 10, repeat("é", 122) + " (10).pdf"},
  };
  for (const auto& c : cases) {
    const std::string numbered = sfs::numbered_name(c.name, c.n);
    EXPECT_EQ(numbered, c.numbered) << c.name;
    EXPECT_LE(numbered.size(), 255u);
    // A cut inside a character would still meet the byte limit, so validity is checked separately.
    EXPECT_TRUE(support::utf8::is_valid(numbered));
  }
}

TEST(PartialName, HiddenBesideTheNameAndUnique) {
  const std::string partial = sfs::partial_name("report.csv");
  // 16 hexadecimal digits and the 5 bytes of ".part" follow the name. The size is asserted because
  // substr() below counts on it: ".report.csv." fills bytes 0 to 11, so the digits start at 12.
  ASSERT_EQ(partial.size(), std::string(".report.csv.").size() + 16 + 5);
  EXPECT_TRUE(partial.starts_with(".report.csv."));
  EXPECT_TRUE(partial.ends_with(".part"));
  EXPECT_EQ(partial.substr(12, 16).find_first_not_of("0123456789abcdef"), std::string::npos);

  // The longest name, of two-byte characters: cut on a boundary, within NAME_MAX.
  const std::string longest = repeat("é", 125) + ".pdf";
  // 254 bytes go in and 200 of them are kept: with two dots, 16 digits and ".part" that makes 223.
  // The dot expected straight after the 100th "é" pins the cut to that place.
  const std::string cut = sfs::partial_name(longest);
  EXPECT_TRUE(cut.starts_with("." + repeat("é", 100) + "."));
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(support::utf8::is_valid(cut));

  // The set drops duplicates, so its size reaches 1000 only if no name came twice, though each was
  // made from the same "a".
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(sfs::partial_name("a"));
  EXPECT_EQ(seen.size(), 1000u);
}

// The real OS, or another non-replacing rename in its place; the names tried, in order.
class FaultyOs : public sfs::Os {
 public:
  std::function<int(const char*, const char*)> rename_noreplace_as;  // the real one when empty
  std::vector<std::string> tried;

  // The name is recorded before the call, so failed attempts are listed too. Only the last part is
  // kept, which lets the lists in the tests leave out the temporary folder.
  int rename_noreplace(const char* from, const char* to) override {
    tried.push_back(stdfs::path(to).filename().string());
    // The qualified Os:: call skips virtual dispatch; without it the override would call itself
    // forever.
    return rename_noreplace_as ? rename_noreplace_as(from, to) : Os::rename_noreplace(from, to);
  }
};

// Sets errno and returns -1 in one expression, so a faulty call can be written as a one-line
// lambda.
int failing(int error) {
  errno = error;
  return -1;
}

// A folder of downloads with one finished partial file.
struct Downloads {
  // dir has to be declared before partial: members are initialised in this order, and partial's
  // initialiser reads dir.path(). The constructor body writes the file when both exist.
  TempDir dir;
  stdfs::path partial = dir.path() / ".report.csv.0123456789abcdef.part";
  Downloads() { write_file(partial, "new bytes"); }
};

TEST(ClaimFinalName, TakesTheFirstFreeNameAndLeavesTakenOnesAlone) {
  struct Case {
    const char* what;
    std::string name;
    // Fills the folder with what is there before the claim, after the partial file has been
    // written.
    std::function<void(const stdfs::path&)> existing;
    std::string claimed;
  };
  const std::vector<Case> cases = {
      {"free", "report.csv", [](const stdfs::path&) {}, "report.csv"},
      {"name and (1) taken", "report.csv",
       [](const stdfs::path& d) {
         write_file(d / "report.csv", "first");
         write_file(d / "report (1).csv", "second");
       },
       "report (2).csv"},
      {"(1) taken only", "report.csv", [](const stdfs::path& d) { write_file(d / "report (1).csv", "second"); },
       "report.csv"},
      {"a folder and a dangling link by the name", "report.csv",
       [](const stdfs::path& d) {
         // A folder takes a name as much as a file does. A dangling link does too, though exists()
         // follows it and would report the name as free.
         stdfs::create_directory(d / "report.csv");
         stdfs::create_symlink(d / "nowhere", d / "report (1).csv");
       },
       "report (2).csv"},
      {"a link to a file elsewhere", "report.csv",
       [](const stdfs::path& d) {
         // The link's target is in the folder as well, so comparing the contents afterwards shows
         // that the new bytes were not written through the link.
         write_file(d / ".precious", "precious");
         stdfs::create_symlink(d / ".precious", d / "report.csv");
       },
       "report (1).csv"},
      {"double extension", "archive.tar.gz", [](const stdfs::path& d) { write_file(d / "archive.tar.gz", "old"); },
       "archive (1).tar.gz"},
      {"empty file taken", "e", [](const stdfs::path& d) { write_file(d / "e", ""); }, "e (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Downloads downloads;
    const stdfs::path folder = downloads.dir.path();
    c.existing(folder);
    auto before = contents_of(folder);
    // A claim that succeeds moves the partial file away, so it is left out of what must stay the
    // same.
    before.erase(downloads.partial.filename().string());

    const auto claimed = sfs::claim_final_name(downloads.partial, folder, c.name);
    ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
    EXPECT_EQ(*claimed, folder / c.claimed);

    auto after = contents_of(folder);
    // operator[] adds an empty entry for a missing name, so a claim that left no file fails this
    // comparison instead of throwing.
    EXPECT_EQ(after[c.claimed], "new bytes");
    after.erase(c.claimed);
    // The partial was erased from before but not from after, so a leftover would show here as an
    // extra entry.
    EXPECT_EQ(after, before);  // the partial is gone, everything else as it was
  }
}

// Downloads of one name finishing at once: each gets a name of its own, none replaces another.
TEST(ClaimFinalName, RacingClaimsOfOneNameGetDifferentNames) {
  constexpr int kThreads = 4;
  // Whether the threads really collide depends on timing; repeating the race in a new folder gives
  // a wrong interleaving more chances to appear.
  for (int round = 0; round < 25; ++round) {
    TempDir dir;
    write_file(dir.path() / "data.bin", "existing");
    std::vector<stdfs::path> partials;
    for (int i = 0; i < kThreads; ++i) {
      // The partial files are all written before a thread starts, and the vector grows no more
      // after that: the threads read its elements by reference.
      partials.push_back(dir.path() / sfs::partial_name("data.bin"));
      write_file(partials.back(), "bytes of download " + std::to_string(i));
    }
    // One slot for each thread, sized in advance, so that they write different elements and need
    // no lock.
    std::vector<support::Result<stdfs::path>> results(kThreads);
    std::vector<std::thread> threads;
    // i is captured by value, since by reference a thread could read it after the loop has moved
    // on; the rest is shared by reference and outlives the join.
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] { results[i] = sfs::claim_final_name(partials[i], dir.path(), "data.bin"); });
    // The results may be read only after every thread has been joined.
    for (auto& t : threads) t.join();

    const auto contents = contents_of(dir.path());
    // Four claimed files and the existing one: a partial left behind would make the count larger,
    // a replaced file smaller.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads) + 1);
    EXPECT_EQ(contents.at("data.bin"), "existing");
    std::set<stdfs::path> names;
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(results[i].has_value()) << results[i].error().text;
      names.insert(*results[i]);
      // The bytes tie each returned name to its own download, so two claims that swapped names
      // would be noticed.
      EXPECT_EQ(read_file(*results[i]), "bytes of download " + std::to_string(i));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads));
    EXPECT_FALSE(names.contains(dir.path() / "data.bin"));
  }
}

// A failure other than a taken name ends the claim: its text, the partial and every file kept.
TEST(ClaimFinalName, FailuresKeepThePartialAndTheExistingFiles) {
  struct Case {
    const char* what;
    std::function<int(const char*, const char*)> fault;
    const char* error;
    std::vector<std::string> tried;
  };
  // Fails only for "report (1).csv". "report.csv" goes to the real call, which finds the file
  // written below and reports it taken, so the error strikes in the middle of the search. The
  // inner lambda copies error because it outlives this call.
  const auto on_number_1 = [](int error) {
    return [error](const char* from, const char* to) {
      return std::string(to).ends_with(" (1).csv") ? failing(error) : sfs::system_os().rename_noreplace(from, to);
    };
  };
  // The lists of tried names show where the search stopped: EXDEV and EACCES come with the first
  // name and no number follows, although "report.csv" is taken. Only EEXIST may lead to the next
  // name; going on after a full disk would just repeat the failure.
  const std::vector<Case> cases = {
      {"disk full", on_number_1(ENOSPC), "No space left on device (os error 28)", {"report.csv", "report (1).csv"}},
      {"another file system", [](const char*, const char*) { return failing(EXDEV); },
       "Invalid cross-device link (os error 18)", {"report.csv"}},
      {"no permission", [](const char*, const char*) { return failing(EACCES); }, "Permission denied (os error 13)",
       {"report.csv"}},
      {"read-only file system", on_number_1(EROFS), "Read-only file system (os error 30)",
       {"report.csv", "report (1).csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Downloads downloads;
    write_file(downloads.dir.path() / "report.csv", "first");
    // Unlike in the successful claims, the partial stays in this snapshot: it must still be there,
    // bytes and all.
    const auto before = contents_of(downloads.dir.path());
    FaultyOs os;
    os.rename_noreplace_as = c.fault;
    const auto claimed = sfs::claim_final_name(downloads.partial, downloads.dir.path(), "report.csv", os);
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error().text, c.error);
    EXPECT_EQ(os.tried, c.tried);
    EXPECT_EQ(contents_of(downloads.dir.path()), before);
  }
}

TEST(ClaimFinalName, GivesUpAfterTheLastNumber) {
  Downloads downloads;
  FaultyOs os;
  // With every name reported as taken, nothing on disk is touched, so the folder passed below need
  // not exist and can be a fixed path that makes the message predictable.
  os.rename_noreplace_as = [](const char*, const char*) { return failing(EEXIST); };
  const auto claimed = sfs::claim_final_name(downloads.partial, "/home/ann/Downloads", "report.csv", os);
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error().text,
            "\"report.csv\" and \"report (1).csv\" to \"report (9999).csv\" are all taken in /home/ann/Downloads");
  // The plain name and the numbers 1 to 9999 make 10000 attempts, each name once and in rising
  // order.
  ASSERT_EQ(os.tried.size(), 10000u);
  EXPECT_EQ(os.tried[0], "report.csv");
  EXPECT_EQ(os.tried[1], "report (1).csv");
  EXPECT_EQ(os.tried.back(), "report (9999).csv");
  EXPECT_EQ(read_file(downloads.partial), "new bytes");
}

TEST(ClaimFinalName, RefusesWhatIsNoFileName) {
  // Names that would point to a folder or into another one, or that a C call would cut at the NUL,
  // are refused and not repaired: cleaning is left to safe_download_name().
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "../report.csv", std::string("a\0b", 3)}) {
    Downloads downloads;
    const auto claimed = sfs::claim_final_name(downloads.partial, downloads.dir.path(), name);
    ASSERT_FALSE(claimed.has_value()) << name;
    // The name is quoted unchanged. Both sides are compared by length, so the NUL in "a\0b" has to
    // be in the message as well.
    EXPECT_EQ(claimed.error().text, "not a file name: \"" + name + "\"");
    EXPECT_EQ(read_file(downloads.partial), "new bytes");
  }
}

// File systems without RENAME_NOREPLACE: link then unlink, which still never replaces.
TEST(RenameNoreplace, LinkAndUnlinkWhenTheFileSystemLacksTheFlag) {
  // renameat2() answers EINVAL when the file system does not support the flag and ENOSYS when the
  // kernel lacks the call; both have to lead to the link.
  for (const int error : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(error);
    // The inner lambda captures nothing, so it can serve as a plain function pointer, and a static
    // can be read without capture. The value is assigned apart from the declaration because a
    // static's initialiser runs only once: the second pass would still see EINVAL.
    static int lacking;
    lacking = error;
    FaultyOs os;
    os.rename_noreplace_as = [](const char* from, const char* to) {
      return sfs::rename_noreplace_with([](const char*, const char*) { return failing(lacking); }, from, to);
    };
    Downloads downloads;
    const stdfs::path folder = downloads.dir.path();
    write_file(folder / "report.csv", "first");
    // link() fails with EEXIST for a dangling link too, so the fallback moves on to number 2 just
    // as the flag would.
    stdfs::create_symlink(folder / "nowhere", folder / "report (1).csv");

    const auto claimed = sfs::claim_final_name(downloads.partial, folder, "report.csv", os);
    ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
    EXPECT_EQ(*claimed, folder / "report (2).csv");
    EXPECT_EQ(contents_of(folder),
              (std::map<std::string, std::string>{{"report.csv", "first"},
                                                  {"report (1).csv", "-> " + (folder / "nowhere").string()},
                                                  {"report (2).csv", "new bytes"}}));
    // Between link and unlink the file has two names; a count of 1 shows that the partial's name
    // was removed.
    EXPECT_EQ(stdfs::hard_link_count(folder / "report (2).csv"), 1u);
  }

  // Other failures of the first way are the answer: no link is tried.
  Downloads downloads;
  const stdfs::path target = downloads.dir.path() / "report.csv";
  const int r = sfs::rename_noreplace_with([](const char*, const char*) { return failing(EXDEV); },
                                           downloads.partial.c_str(), target.c_str());
  // errno is copied at once, since the checks that follow may make calls that change it.
  const int error = errno;
  EXPECT_EQ(r, -1);
  EXPECT_EQ(error, EXDEV);
  // The target is free and in the partial's own folder, so a link would have worked: its absence
  // shows that none was tried.
  EXPECT_FALSE(stdfs::exists(target));
  EXPECT_EQ(read_file(downloads.partial), "new bytes");
}

// The real call: EEXIST for every kind of existing entry, the entry untouched.
TEST(RenameNoreplace, NeverReplaces) {
  Downloads downloads;
  const stdfs::path folder = downloads.dir.path();
  write_file(folder / "file", "first");
  stdfs::create_symlink(folder / "nowhere", folder / "dangling");
  // One partial serves both names, since a refused rename has to leave it in place.
  for (const char* name : {"file", "dangling"}) {
    SCOPED_TRACE(name);
    const auto before = contents_of(folder);
    // Cleared so that an EEXIST left over from the pass before cannot satisfy the check.
    errno = 0;
    const int r = sfs::system_os().rename_noreplace(downloads.partial.c_str(), (folder / name).c_str());
    const int error = errno;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(contents_of(folder), before);
  }
  // The refusal concerns the link itself: nothing was created where it points.
  EXPECT_FALSE(stdfs::exists(folder / "nowhere"));
  // After two refusals the same partial still moves to a free name, so EEXIST came from the
  // existing entries and not from the source.
  EXPECT_EQ(sfs::system_os().rename_noreplace(downloads.partial.c_str(), (folder / "free").c_str()), 0);
  EXPECT_EQ(read_file(folder / "free"), "new bytes");
  EXPECT_FALSE(stdfs::exists(downloads.partial));
}

}  // namespace
