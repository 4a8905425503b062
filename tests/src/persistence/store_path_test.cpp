// Where a store file may live: inside the application's own folders, however the path is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/persistence/store.hpp"
#include "tests/common/temp_dir.hpp"

namespace vp = velvix::persistence;
namespace stdfs = std::filesystem;
using velvix::testing::TempDir;

namespace {

// A home with the three folders of the identifier, and places outside them.
class StorePaths : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so dir_ already names the home when the folders
  // are created beneath it. The fixture is built anew for each test, so links made by one test are
  // not seen by the next.
  StorePaths() {
    stdfs::create_directories(data());
    stdfs::create_directories(config());
    stdfs::create_directories(home() / "outside");
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test starts; the symbolic link test reads it back to prove that saving left this file alone.
    std::ofstream(home() / ".bashrc") << "precious";
    // The data folder is the base for relative names and also accepts absolute ones, so it is not
    // repeated among the allowed folders.
    folders_ = {.data = data(), .allowed = {config(), cache()}, .reserved = {config() / ".window-state.json"}};
  }
  stdfs::path home() const { return dir_.path(); }
  stdfs::path data() const { return home() / "share" / "ai.korvane.velvix"; }
  stdfs::path config() const { return home() / "config" / "ai.korvane.velvix"; }
  stdfs::path cache() const { return home() / "cache" / "ai.korvane.velvix"; }  // not created yet

  TempDir dir_;
  vp::StoreFolders folders_;
};

// Paths here contain no links, so each row tests only how the written path is taken apart.
TEST_F(StorePaths, Table) {
  struct Case {
    std::string given;
    // The loop chooses its branch by `error` alone, so a refused row leaves this empty and it is
    // not compared.
    stdfs::path resolved;  // empty: refused with `error`
    std::string error;
  };
  const std::string d = data().string();
  // Relative rows start at the data folder: in "a/../../x.json" the first ".." cancels "a" and the
  // second climbs out. The row with "2" appended to the folder shows that a shared text prefix is
  // not enough; whole path components must match. The explicit length 8 keeps the characters after
  // the NUL, which would otherwise end the string.
  const std::vector<Case> cases = {
      {"settings.json", data() / "settings.json", ""},
      {"sub/dir/s.json", data() / "sub/dir/s.json", ""},
      {"./a/../b.json", data() / "b.json", ""},
      {"../ai.korvane.velvix/x.json", data() / "x.json", ""},
      {d + "/x.json", data() / "x.json", ""},
      {config().string() + "/window.json", config() / "window.json", ""},
      {cache().string() + "/new/c.json", cache() / "new/c.json", ""},
      {"/tmp/../" + d.substr(1) + "/y.json", data() / "y.json", ""},
      {"../x.json", {}, "store path \"../x.json\" leads outside the data folder"},
      {"a/../../x.json", {}, "store path \"a/../../x.json\" leads outside the data folder"},
      {"../ai.korvane.velvix2/x.json", {}, "store path \"../ai.korvane.velvix2/x.json\" leads outside the data folder"},
      {"../../../.bashrc", {}, "store path \"../../../.bashrc\" leads outside the data folder"},
      {"/etc/passwd", {}, "store path \"/etc/passwd\" is outside the application's folders"},
      {(home() / ".bashrc").string(), {}, "store path \"" + (home() / ".bashrc").string() + "\" is outside the application's folders"},
      {d, {}, "store path \"" + d + "\" is outside the application's folders"},
      {d + "2/x.json", {}, "store path \"" + d + "2/x.json\" is outside the application's folders"},
      {d + "/../../.bashrc", {}, "store path \"" + d + "/../../.bashrc\" is outside the application's folders"},
      {"", {}, "invalid store path \"\": no file name"},
      {"sub/", {}, "invalid store path \"sub/\": no file name"},
      {".", {}, "invalid store path \".\": no file name"},
      {"..", {}, "invalid store path \"..\": no file name"},
      {"a/..", {}, "invalid store path \"a/..\": no file name"},
      {std::string("a\0b.json", 8), {}, "invalid store path \"a\\0b.json\": contains a NUL character"},
      {"new\nline\".json", data() / "new\nline\".json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto resolved = vp::resolve_store_path(c.given, folders_);
    if (c.error.empty()) {
      ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
      // Path equality compares component by component without normalising, so "./a/../b.json"
      // passes only if the dots are already gone from the result.
      EXPECT_EQ(*resolved, c.resolved);
    } else {
      // A fatal assertion, because the next line may read the error only when there is no value.
      ASSERT_FALSE(resolved.has_value()) << *resolved;
      EXPECT_EQ(resolved.error().text, c.error);
    }
  }
}

// Symbolic links placed inside the data folder may not lead out of the application's folders.
TEST_F(StorePaths, SymbolicLinksMayNotLeadOut) {
  stdfs::create_directory_symlink(home() / "outside", data() / "to-outside");
  stdfs::create_directory_symlink("/tmp", data() / "to-tmp");
  stdfs::create_symlink(home() / ".bashrc", data() / "bashrc.json");
  stdfs::create_directory_symlink(config(), data() / "to-config");
  // Kept out of the table below, since this link is accepted and then saved through.
  stdfs::create_symlink(home() / "outside" / "later.json", data() / "dangling.json");
  struct Case {
    std::string given;
    bool allowed;
  };
  // In "to-outside/new/deeper/s.json" the last folders do not exist, so the link must be noticed
  // in the part of the path that does.
  const std::vector<Case> cases = {
      {"to-outside/s.json", false},
      {"to-outside/new/deeper/s.json", false},
      {"to-tmp/s.json", false},
      {"bashrc.json", false},
      {(data() / "to-outside/s.json").string(), false},
      {"to-config/s.json", true},  // still one of the application's folders
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto resolved = vp::resolve_store_path(c.given, folders_);
    if (c.allowed) {
      EXPECT_TRUE(resolved.has_value()) << resolved.error().text;
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().text,
                "store path \"" + c.given + "\" leads outside the application's folders through a symbolic link");
    }
  }

  // A link whose target does not exist yet cannot be judged by where it leads; writing the store
  // replaces the link itself and never creates the target.
  const auto dangling = vp::resolve_store_path("dangling.json", folders_);
  ASSERT_TRUE(dangling.has_value()) << dangling.error().text;
  auto store = vp::Store::open(*dangling, {}, {});
  ASSERT_TRUE(store->set("k", 1).has_value());
  ASSERT_TRUE(store->save().has_value());
  // exists() follows links and is_symlink() does not, so together these show that the target was
  // never created and that the name in the data folder is no longer a link.
  EXPECT_FALSE(stdfs::exists(home() / "outside" / "later.json"));
  EXPECT_FALSE(stdfs::is_symlink(data() / "dangling.json"));
  std::string bashrc;
  std::getline(std::ifstream(home() / ".bashrc"), bashrc);
  EXPECT_EQ(bashrc, "precious");
}

// The folders themselves may be reached through links (a home on another disk).
TEST_F(StorePaths, LinkedFoldersAreStillTheirOwn) {
  stdfs::create_directories(home() / "disk" / "share");
  stdfs::create_directory_symlink(home() / "disk" / "share", home() / "linked-share");
  const vp::StoreFolders linked{.data = home() / "linked-share" / "ai.korvane.velvix", .allowed = {}, .reserved = {}};
  const auto resolved = vp::resolve_store_path("s.json", linked);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
  // The result keeps the spelling through linked-share, not the real location under disk/share.
  EXPECT_EQ(*resolved, home() / "linked-share" / "ai.korvane.velvix" / "s.json");
}

TEST_F(StorePaths, LinkLoopIsAnOsError) {
  // A symbolic link can be created before its target exists, which lets the first half of the loop
  // precede the second.
  stdfs::create_symlink(data() / "loop-b", data() / "loop-a");
  stdfs::create_symlink(data() / "loop-a", data() / "loop-b");
  const auto resolved = vp::resolve_store_path("loop-a/s.json", folders_);
  ASSERT_FALSE(resolved.has_value());
  // Unlike a dangling link, a loop is refused, with the system's own message for ELOOP, which is
  // 40 on Linux.
  EXPECT_EQ(resolved.error().text, "Too many levels of symbolic links (os error 40)");
}

}  // namespace
