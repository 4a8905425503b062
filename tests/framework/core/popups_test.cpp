// Popups a page opens (window.open): kept in the registry beside the windows, each with its opener,
// but never a window of the application: no plugin, listener, window list or access table meets
// one; the user or the page closes it, and it goes with its opener.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace fw::testing {
namespace {

// Counts what the plugins' hooks see.
class Watcher final : public Plugin {
 public:
  std::vector<std::string>* seen = nullptr;
  std::string_view name() const override { return "watcher"; }
  void window_ready(Window& window, bool&) override { seen->push_back("ready " + window.label()); }
  void window_event(Window& window, const WindowEvent&) override { seen->push_back("event " + window.label()); }
};

std::vector<std::unique_ptr<Plugin>> watcher(std::vector<std::string>& seen) {
  auto w = std::make_unique<Watcher>();
  w->seen = &seen;
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::move(w));
  return v;
}

bool seen_label(const std::vector<std::string>& seen, const std::string& label) {
  return std::ranges::any_of(seen, [&](const std::string& s) { return s.ends_with(" " + label); });
}

TEST(Popups, APopupIsNoWindowOfTheApplication) {
  std::vector<std::string> seen;
  Fixture f({"plugin:app|version"}, {}, watcher(seen));
  std::size_t listened = 0;
  auto subscription = f.app->on_window_event([&](Window& w, const WindowEvent&) {
    if (w.label().starts_with("popup")) ++listened;
  });
  const auto popup = f.backend->open_popup("main", "http://127.0.0.1:4000/authorize");
  ASSERT_TRUE(popup.has_value());
  ASSERT_NE(f.backend->window(*popup), nullptr);
  EXPECT_EQ(f.app->window_labels(), (std::vector<std::string>{"main", "settings"}));
  EXPECT_FALSE(f.app->get_window(*popup).has_value());
  // Its page, even one of the workspace's own address, may call nothing.
  EXPECT_EQ(outcome(f.call("plugin:app|version", {}, workspace_page, *popup)),
            "error Command plugin:app|version not allowed by ACL");
  f.backend->user_close(*popup);
  EXPECT_EQ(f.backend->window(*popup), nullptr);
  EXPECT_FALSE(seen_label(seen, *popup)) << ::testing::PrintToString(seen);
  EXPECT_EQ(listened, 0u);
  EXPECT_FALSE(f.backend->quit_called());
}

TEST(Popups, PopupsGoWithTheirOpenerAndChangeNothingOfTheExitRule) {
  Fixture f;
  const auto first = f.backend->open_popup("main", "http://127.0.0.1:4000/a");
  ASSERT_TRUE(first.has_value());
  const auto nested = f.backend->open_popup(*first, "http://127.0.0.1:4000/b");  // a popup's own popup
  const auto of_settings = f.backend->open_popup("settings", "http://127.0.0.1:4000/c");
  ASSERT_TRUE(nested && of_settings);
  EXPECT_NE(*first, *nested);
  EXPECT_EQ(f.backend->open_popup("nobody", "http://127.0.0.1:4000/d"), std::nullopt);

  // The page closes its popup (window.close()): what that one opened goes with it.
  f.backend->user_close(*first);
  EXPECT_EQ(f.backend->window(*nested), nullptr);
  ASSERT_NE(f.backend->window(*of_settings), nullptr);

  const auto again = f.backend->open_popup("main", "http://127.0.0.1:4000/a");
  ASSERT_TRUE(again.has_value());
  f.backend->user_close("settings");
  EXPECT_EQ(f.backend->window(*of_settings), nullptr);
  EXPECT_FALSE(f.backend->quit_called());
  // The last window closes with a popup still open: the application ends as it would without it.
  f.backend->user_close("main");
  EXPECT_EQ(f.backend->window(*again), nullptr);
  EXPECT_TRUE(f.backend->quit_called());
  // Exiting: no new popup.
  EXPECT_EQ(f.backend->open_popup("main", "http://127.0.0.1:4000/a"), std::nullopt);
}

// What the engine reports of a popup: its downloads count as its opener's window's (the window
// the user sees them come from); its questions get their safe answer.
TEST(Popups, APopupsDownloadsAreItsOpenersWindowsAndItsRequestsAreRefused) {
  Fixture f;
  std::vector<std::string> heard;
  auto subscription = f.app->on_engine_event([&](Window& w, const EngineEvent& e) {
    heard.push_back(w.label() + (std::holds_alternative<DownloadStarted>(e) ? " download" : " other"));
    if (const auto* d = std::get_if<DownloadStarted>(&e)) d->destination.answer("/tmp/x.part");
  });
  const auto popup = f.backend->open_popup("settings", "http://127.0.0.1:4000/a");
  const auto nested = f.backend->open_popup(*popup, "http://127.0.0.1:4000/b");
  ASSERT_TRUE(popup && nested);
  std::optional<std::optional<std::string>> where;
  f.backend->engine_event(*nested, DownloadStarted{7, "http://127.0.0.1:4000/f", "f.txt",
                                                   Answer<std::optional<std::string>>(
                                                       [&](std::optional<std::string> w) { where = w; }, std::nullopt)});
  EXPECT_EQ(where, std::optional<std::optional<std::string>>(std::string("/tmp/x.part")));
  std::optional<bool> allowed;
  f.backend->engine_event(*popup, PermissionRequest{"http://127.0.0.1:4000", {Permission::camera},
                                                    Answer<bool>([&](bool yes) { allowed = yes; }, false)});
  EXPECT_EQ(allowed, std::optional<bool>(false));
  EXPECT_EQ(heard, std::vector<std::string>{"settings download"});
}

}  // namespace
}  // namespace fw::testing
