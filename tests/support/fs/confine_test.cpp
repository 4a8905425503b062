// Paths confined to folders: lexically, and after following symbolic links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fs/confine.hpp"
#include "tests/common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::fs::normal;
using support::fs::within;
using support::fs::within_after_links;

// Text that merely starts alike is not enough: "/a/bc" begins with "/a/b", but its second part is
// "bc". The root itself does not count as inside.
TEST(Confine, WithinComparesWholePartsAndWantsOneMore) {
  struct Case {
    const char* path;
    const char* root;
    bool inside;
  } cases[] = {
      {"/a/b/c", "/a/b", true},   {"/a/b", "/a/b", false},    {"/a/bc", "/a/b", false},
      {"/a/b/c", "/a/b/", true},  {"/a", "/a/b", false},      {"/x/b/c", "/a/b", false},
      {"/a/b/c/d", "/", true},    {"/", "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(within(c.path, c.root), c.inside) << c.path << " in " << c.root;
  // The trailing slash has to go as well, because "/a/c/" and "/a/c" compare as different paths.
  EXPECT_EQ(normal("/a/./b/../c/"), fs::path("/a/c"));
  EXPECT_EQ(normal("/"), fs::path("/"));
}

TEST(Confine, SymbolicLinksAreFollowedOnBothSides) {
  velvix::testing::TempDir dir("confine");
  const fs::path root = dir.path() / "root", out = dir.path() / "out";
  fs::create_directories(root / "sub");
  fs::create_directories(out);
  std::ofstream(out / "f") << "x";
  fs::create_symlink(out / "f", root / "leak");
  fs::create_symlink(root / "sub", dir.path() / "alias");  // a root named through a link
  // A link to itself can never be resolved, which gives the last check its path.
  fs::create_symlink(root / "loop", root / "loop");

  EXPECT_EQ(within_after_links(root / "sub" / "new.png", {root}), true);  // not there yet: fine
  // By its text the path lies inside, but the link leads to "out/f".
  EXPECT_EQ(within_after_links(root / "leak", {root}), false);
  EXPECT_EQ(within_after_links(root / "sub" / "x", {dir.path() / "alias"}), true);
  // A root that does not exist contains nothing, which is an answer and not an error.
  EXPECT_EQ(within_after_links(root / "sub" / "x", {dir.path() / "missing"}), false);
  // Here no answer is possible, so the result is empty and not false.
  EXPECT_FALSE(within_after_links(root / "loop" / "x", {root}).has_value());
}

}  // namespace
