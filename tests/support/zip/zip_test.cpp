/*
 * Exercises listing and extraction of ZIP archives built in memory by make_zip, checking both the
 * returned results and what lands on disk. Each test gets a new temporary directory holding an
 * empty target folder and a sibling folder that must stay untouched. Failures are judged by their
 * error text as well as by the missing value, so a change of wording in the extractor breaks these
 * tests.
 */
#include "support/zip/zip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/common/files.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/support/zip/zip_builder.hpp"

namespace {

using velvix::testing::read_file;

namespace fs = std::filesystem;
namespace zip = support::zip;
using velvix::testing::make_zip;
using velvix::testing::TempDir;
using velvix::testing::ZipItem;
using Kind = ZipItem::Kind;

// Every path under `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // Iteration order is unspecified, hence the sort below. Links to directories are not followed by
  // default, so a link appears as one entry.
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_);
    fs::create_directory(outside_);
  }
  // Must stay declared before the two paths, whose initializers call dir_.path(); members are
  // initialized in declaration order.
  TempDir dir_;
  fs::path folder_ = dir_.path() / "update";
  fs::path outside_ = dir_.path() / "outside";
};

TEST_F(Zip, ListsAndExtractsFilesFoldersAndLinks) {
  const auto archive = make_zip({
      {"readme.txt", "read me"},
      {"bin/", "", Kind::directory},
      {"bin/tool", std::string(100000, 'z')},
      {"empty.txt", ""},
      {"latest", "bin/tool", Kind::symlink},
  });
  auto entries = zip::list(archive);
  ASSERT_TRUE(entries) << entries.error().text;
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[0].path, "readme.txt");
  EXPECT_EQ((*entries)[0].type, zip::EntryType::file);
  // "read me" is 7 bytes long.
  EXPECT_EQ((*entries)[0].size, 7u);
  EXPECT_EQ((*entries)[1].type, zip::EntryType::directory);
  EXPECT_EQ((*entries)[4].type, zip::EntryType::symlink);
  EXPECT_EQ((*entries)[4].link_target, "bin/tool");

  // The working directory belongs to the whole process, so extraction must leave it as it was.
  const auto cwd = fs::current_path();
  auto done = zip::extract(archive, folder_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_EQ(tree(folder_), (std::vector<std::string>{"bin", "bin/tool", "empty.txt", "latest", "readme.txt"}));
  EXPECT_EQ(read_file(folder_ / "readme.txt"), "read me");
  EXPECT_EQ(read_file(folder_ / "bin/tool"), std::string(100000, 'z'));
  EXPECT_TRUE(fs::is_symlink(folder_ / "latest"));
}

// Zip-slip: each archive tries to write outside the folder after one harmless entry.
TEST_F(Zip, RefusesEntriesThatLeadOutOfTheFolder) {
  // Built at run time because the temporary directory's location is not fixed.
  const std::string absolute = (outside_ / "absolute.txt").string();
  const std::vector<std::pair<std::vector<ZipItem>, std::string>> cases = {
      {{{"ok.txt", "fine"}, {"../outside/dotdot.txt", "evil"}}, "Path contains '..'"},
      {{{"ok.txt", "fine"}, {"sub/../../outside/dotdot.txt", "evil"}}, "Path contains '..'"},
      {{{"ok.txt", "fine"}, {absolute, "evil"}}, "Path is absolute"},
      {{{"ok.txt", "fine"}, {"link", outside_.string(), Kind::symlink}, {"link/through.txt", "evil"}},
       "Cannot extract through symlink link/through.txt"},
      {{{"ok.txt", "fine"}, {"up", "../outside", Kind::symlink}, {"up/through.txt", "evil"}},
       "Cannot extract through symlink up/through.txt"},
  };
  for (const auto& [items, text] : cases) {
    // Start each case from an empty folder, so the ok.txt read below can only come from this
    // case's archive.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    auto done = zip::extract(make_zip(items), folder_);
    ASSERT_FALSE(done) << text;
    EXPECT_EQ(done.error().text, text);
    EXPECT_TRUE(fs::is_empty(outside_)) << text;
    // "outside" sorts before "update", so it comes first unless something with a smaller name
    // appeared beside them.
    EXPECT_EQ(tree(dir_.path()).front(), "outside");
    // Entries ahead of the refused one stay on disk: a failed extraction is not rolled back.
    EXPECT_EQ(read_file(folder_ / "ok.txt"), "fine");
  }
}

TEST_F(Zip, UnreadableArchivesFailWithTheReadersText) {
  std::string noise(5000, '\0');  // incompressible, so a cut falls inside its data
  // A fixed seed gives the same noise on every run.
  std::mt19937 random(1);
  for (auto& c : noise) c = static_cast<char>(random());
  const auto good = make_zip({{"a.txt", noise}, {"b.txt", "bee"}});
  const std::vector<std::vector<unsigned char>> bad = {
      {},
      {'%', 'P', 'D', 'F', '-', '1', '.', '7'},
      std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
  };
  for (const auto& data : bad) {
    auto done = zip::extract(data, folder_);
    ASSERT_FALSE(done) << data.size();
    EXPECT_FALSE(done.error().text.empty());
    EXPECT_FALSE(zip::list(data));
  }
}

TEST_F(Zip, AMissingFolderFailsWithTheSystemsText) {
  // SetUp never creates "missing", and extract is expected to report that rather than create it.
  auto done = zip::extract(make_zip({{"a.txt", "a"}}), dir_.path() / "missing");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "No such file or directory");
}

TEST_F(Zip, ExtractionsOnSeveralThreadsKeepTheirOwnFolders) {
  std::vector<fs::path> folders;
  for (int i = 0; i < 4; ++i) folders.push_back(dir_.path() / ("f" + std::to_string(i)));
  std::vector<std::thread> threads;
  std::vector<char> ok(folders.size());  // not vector<bool>: its bits share words
  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::create_directory(folders[i]);
    // The index is captured by value because the loop keeps changing it. The vectors are captured
    // by reference, which works because neither is resized once threads run.
    threads.emplace_back([&, i] {
      ok[i] = zip::extract(make_zip({{"n.txt", std::to_string(i)}, {"big", std::string(1 << 20, 'b')}}), folders[i]).has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_TRUE(ok[i]);
    // Each archive stores its own index, so files that landed in another thread's folder would
    // show the wrong number.
    EXPECT_EQ(read_file(folders[i] / "n.txt"), std::to_string(i));
  }
}

}  // namespace
