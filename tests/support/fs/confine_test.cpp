// Paths confined to folders: lexically, and after following symbolic links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/fs/confine.hpp"
#include "tests/common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::fs::normal;
using support::fs::within;
using support::fs::within_after_links;

// "/a/bc" begins with the characters of "/a/b" but not with its parts, so a plain prefix test
// would let it through. A folder is not inside itself, "/" included, and a slash ending the root
// changes nothing.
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
  // fs::path compares part by part and a final slash adds an empty part, so "/a/c/" would not
  // equal "/a/c": the slash has to go along with "." and "..".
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
  // A link to itself can never be resolved, whatever the rest of the path.
  fs::create_symlink(root / "loop", root / "loop");

  EXPECT_EQ(within_after_links(root / "sub" / "new.png", {root}), true);  // not there yet: fine
  EXPECT_EQ(within_after_links(root / "leak", {root}), false);
  // The path is spelled through root and the folder through "alias", so they agree only once both
  // are resolved.
  EXPECT_EQ(within_after_links(root / "sub" / "x", {dir.path() / "alias"}), true);
  EXPECT_EQ(within_after_links(root / "sub" / "x", {dir.path() / "missing"}), false);
  // No value is a third answer: the links could not be followed, which differs from a known
  // "outside".
  EXPECT_FALSE(within_after_links(root / "loop" / "x", {root}).has_value());
}

// The whole rule: each refusal for its reason, and what is let through comes back normalised.
TEST(Confine, PathsFromOutsideResolveInsideTheFoldersOrSayWhyNot) {
  using support::fs::Refusal;
  velvix::testing::TempDir dir("confine-rule");
  const fs::path base = dir.path() / "data", also = dir.path() / "config", out = dir.path() / "out";
  fs::create_directories(base / "own");
  fs::create_directories(also);
  fs::create_directories(out);
  // "exit/x.json" is inside data by its spelling and leaves it only when the link is followed,
  // hence through_link and not outside.
  fs::create_symlink(out, base / "exit");
  fs::create_symlink(base / "own", base / "alias");
  fs::create_symlink(base / "loop", base / "loop");
  // Relative names resolve against the first folder, absolute ones may also lie in the second
  // list, and the third list is refused although it is inside data.
  const support::fs::Confinement rules{base, {also}, {base / "own"}};

  struct Case {
    // A std::string with an explicit length carries the NUL of "a\0b"; a const char* would end at
    // "a".
    std::string given;
    std::optional<Refusal> refused;  // nullopt: let through
    fs::path resolved = {};
  } cases[] = {
      {"a.json", std::nullopt, base / "a.json"},
      {"sub/../b.json", std::nullopt, base / "b.json"},
      {(also / "c.json").string(), std::nullopt, also / "c.json"},
      {std::string("a\0b", 3), Refusal::nul},
      {"", Refusal::no_file_name},
      {"dir/", Refusal::no_file_name},
      {"..", Refusal::no_file_name},
      {"../x.json", Refusal::climbs_out},
      {(out / "x.json").string(), Refusal::outside},
      {"exit/x.json", Refusal::through_link},
      {"own", Refusal::reserved},
      {"own/x.json", Refusal::reserved},
      {"alias/x.json", Refusal::reserved},  // the reserved folder under another name
      {"loop/x.json", Refusal::unexaminable},
  };
  for (const Case& c : cases) {
    const auto got = support::fs::confine(c.given, rules);
    if (!c.refused) {
      ASSERT_TRUE(got.has_value()) << c.given;
      EXPECT_EQ(*got, c.resolved);
    } else {
      ASSERT_FALSE(got.has_value()) << c.given;
      EXPECT_EQ(got.error().reason, *c.refused) << c.given;
    }
  }
  // 40 is ELOOP on Linux: the refusal keeps the system's own reason beside its category.
  EXPECT_NE(support::fs::confine("loop/x.json", rules).error().os_text.find("(os error 40)"), std::string::npos);
}

}  // namespace
