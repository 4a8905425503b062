// The downloads plugin in the program on the headless backend: the engine's download events as
// the GTK backend reports them, and what is left in the Downloads folder (a temporary home's
// ~/Downloads). What the user is told is seen from outside (tests/e2e/test_downloads.py).
#include "src/web/downloads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/src/harness.hpp"

namespace velvix {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

std::vector<std::string> listing(const stdfs::path& folder) {
  std::vector<std::string> out;
  if (stdfs::is_directory(folder))
    for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

std::string content(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  std::shared_ptr<TempDir> home = std::make_shared<TempDir>("velvix-downloads");
  std::optional<Harness> h;
  stdfs::path downloads = home->path() / "Downloads";

  Fixture() {
    setenv("HOME", home->path().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    h.emplace(home);
  }

  // The engine asks where download `id` of window `label` goes; the answer.
  std::optional<std::string> start(std::uint64_t id, const std::string& suggested, const std::string& label = "main") {
    std::optional<std::optional<std::string>> answer;
    h->backend->engine_event(label, fw::DownloadStarted{id, "http://localhost:3000/download/x", suggested,
                                                        fw::Answer<std::optional<std::string>>(
                                                            [&](std::optional<std::string> a) { answer = a; },
                                                            std::nullopt)});
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::nullopt);
  }
  // The engine writes the bytes there, as it does.
  static void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  void finish(std::uint64_t id) {
    h->backend->engine_event("main", fw::DownloadFinished{id});
    h->backend->pump();
  }
};

TEST(Downloads, SavedUnderASafeFreeNameAndNeverOverAFile) {
  Fixture f;
  stdfs::create_directories(f.downloads);
  std::ofstream(f.downloads / "report.csv") << "mine";
  struct Case {
    std::string suggested, saved;
  };
  const Case cases[] = {
      {"report.csv", "report (1).csv"},
      {"../../report.csv", "report (2).csv"},
      {".bashrc", "bashrc"},
      {std::string("a\x07" "b.txt"), "ab.txt"},
      {"", "download"},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    const auto destination = f.start(++id, c.suggested);
    ASSERT_TRUE(destination.has_value());
    const stdfs::path partial(*destination);
    EXPECT_EQ(partial.parent_path(), f.downloads);
    EXPECT_TRUE(partial.filename().string().starts_with("."));
    EXPECT_EQ(content(partial), "");  // made for the engine to fill, a name of its own
    Fixture::write(*destination, "bytes of " + c.saved);
    f.finish(id);
    EXPECT_EQ(content(f.downloads / c.saved), "bytes of " + c.saved);
  }
  EXPECT_EQ(content(f.downloads / "report.csv"), "mine");
  EXPECT_EQ(listing(f.downloads), (std::vector<std::string>{"ab.txt", "bashrc", "download", "report (1).csv",
                                                            "report (2).csv", "report.csv"}));
}

TEST(Downloads, WhatFailsIsRemoved) {
  Fixture f;
  const auto cut = f.start(1, "audit-log.txt");
  ASSERT_TRUE(cut.has_value());
  Fixture::write(*cut, "half");
  f.h->backend->engine_event("main", fw::DownloadFailed{1, "Connection terminated unexpectedly", false});
  f.h->backend->pump();
  EXPECT_EQ(listing(f.downloads), std::vector<std::string>{});

  // The window goes: its download is cancelled, and what it wrote goes when the engine says so.
  ASSERT_TRUE(f.h->call("open_settings", {}, testing::workspace_page).ok);
  const auto of_settings = f.start(2, "big.iso", "settings");
  ASSERT_TRUE(of_settings.has_value());
  Fixture::write(*of_settings, "part");
  f.h->backend->clear_requests();
  f.h->backend->user_close("settings");
  ASSERT_EQ(f.h->backend->requests("cancel_download").size(), 1u);
  EXPECT_EQ(f.h->backend->requests("cancel_download")[0].arg, "2");
  f.h->backend->engine_event("settings", fw::DownloadFailed{2, "cancelled", true});
  f.h->backend->pump();
  EXPECT_EQ(listing(f.downloads), std::vector<std::string>{});

  // Quitting: what is still being saved is cancelled and removed at once.
  const auto running = f.start(3, "backup.bin");
  ASSERT_TRUE(running.has_value());
  Fixture::write(*running, "part");
  f.h->backend->clear_requests();
  f.h->backend->choose_quit();
  EXPECT_EQ(f.h->backend->requests("cancel_download").size(), 1u);
  EXPECT_EQ(listing(f.downloads), std::vector<std::string>{});
}

TEST(Downloads, ProgressText) {
  EXPECT_EQ(download_progress_text(0, 0), "0 bytes so far");
  EXPECT_EQ(download_progress_text(312'000, 0), "312 KB so far");
  EXPECT_EQ(download_progress_text(1'400'000, 2'500'000), "1.4 MB of 2.5 MB (56%)");
  EXPECT_EQ(download_progress_text(5, 2), "5 bytes so far");  // a server that lied about the size
}

}  // namespace
}  // namespace velvix
