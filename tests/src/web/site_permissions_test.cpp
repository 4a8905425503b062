// The site-permissions plugin in the program on the headless backend: the user asked once per
// origin and kind, one dialog at a time, the answers kept in a private file across starts, queries
// answered from them, and the menu's reset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "src/web/site_permissions.hpp"
#include "src/shell/settings_window.hpp"
#include "tests/src/harness.hpp"

namespace velvix::testing {
namespace {

using fw::Permission;
using fw::PermissionState;

constexpr const char* origin = "http://localhost:3000";

// A request whose outcome the test reads: nullopt while unanswered.
struct Asked {
  std::shared_ptr<std::optional<bool>> outcome = std::make_shared<std::optional<bool>>();
  fw::PermissionRequest request;
  Asked(std::string from, std::vector<Permission> wants) {
    request = {std::move(from), std::move(wants), fw::Answer<bool>([o = outcome](bool yes) { *o = yes; }, false)};
  }
};

struct SitePermissionsTest : ::testing::Test {
  std::shared_ptr<TempDir> home = std::make_shared<TempDir>("velvix-home");
  std::optional<Harness> h{std::in_place, home};

  std::shared_ptr<std::optional<bool>> ask(std::vector<Permission> wants, std::string from = origin,
                                           const std::string& label = "main") {
    Asked a(std::move(from), std::move(wants));
    h->backend->engine_event(label, a.request);
    return a.outcome;
  }
  PermissionState query(Permission what, std::string from = origin) {
    auto state = std::make_shared<PermissionState>(PermissionState::prompt);
    bool answered = false;
    h->backend->engine_event("main", fw::PermissionQuery{std::move(from), what,
                                                         fw::Answer<PermissionState>([&answered, state](PermissionState s) {
                                                           *state = s;
                                                           answered = true;
                                                         }, PermissionState::prompt)});
    EXPECT_TRUE(answered);
    return *state;
  }
  std::vector<std::string> questions() const {
    std::vector<std::string> out;
    for (const auto& r : h->backend->requests("ask")) out.push_back(r.arg);
    return out;
  }
  std::filesystem::path file() const { return home->path() / "config" / "ai.korvane.velvix" / "permissions.json"; }
};

TEST_F(SitePermissionsTest, AskedOnceThenRememberedAcrossStartsInAPrivateFile) {
  EXPECT_EQ(query(Permission::microphone), PermissionState::prompt);
  auto first = ask({Permission::microphone});
  EXPECT_EQ(questions(), (std::vector<std::string>{"localhost:3000 wants to use your microphone"}));
  EXPECT_FALSE(first->has_value());
  ASSERT_TRUE(h->backend->answer_question("main", true));
  EXPECT_EQ(*first, std::optional<bool>(true));

  auto second = ask({Permission::microphone});
  EXPECT_EQ(*second, std::optional<bool>(true));
  EXPECT_EQ(questions().size(), 1u);  // not asked again
  EXPECT_EQ(query(Permission::microphone), PermissionState::granted);

  // Denied is remembered just the same, per kind and per origin.
  auto geo = ask({Permission::geolocation});
  ASSERT_TRUE(h->backend->answer_question("main", false));
  EXPECT_EQ(*geo, std::optional<bool>(false));
  EXPECT_EQ(query(Permission::geolocation), PermissionState::denied);
  EXPECT_EQ(query(Permission::geolocation, "http://localhost:3001"), PermissionState::prompt);

  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next start knows both answers without asking.
  h.reset();
  h.emplace(home);
  EXPECT_EQ(*ask({Permission::microphone}), std::optional<bool>(true));
  EXPECT_EQ(*ask({Permission::geolocation}), std::optional<bool>(false));
  EXPECT_TRUE(questions().empty());
}

TEST_F(SitePermissionsTest, OneDialogAtATimeAndLaterRequestsWaitTheirTurn) {
  auto mic = ask({Permission::microphone, Permission::camera});
  auto clip = ask({Permission::clipboard_read}, "http://127.0.0.1:4000");
  auto mic_again = ask({Permission::microphone, Permission::camera});
  EXPECT_EQ(questions(), (std::vector<std::string>{"localhost:3000 wants to use your microphone and camera"}));
  ASSERT_TRUE(h->backend->answer_question("main", true));
  EXPECT_EQ(*mic, std::optional<bool>(true));
  // The second request is shown now; the third was covered by the first answer.
  EXPECT_EQ(questions(), (std::vector<std::string>{"localhost:3000 wants to use your microphone and camera",
                                                   "127.0.0.1:4000 wants to see what you copy to the clipboard"}));
  EXPECT_FALSE(clip->has_value());
  ASSERT_TRUE(h->backend->answer_question("main", false));
  EXPECT_EQ(*clip, std::optional<bool>(false));
  EXPECT_EQ(*mic_again, std::optional<bool>(true));
  EXPECT_EQ(questions().size(), 2u);
  // One of the pair denied refuses the pair.
  EXPECT_EQ(*ask({Permission::camera, Permission::geolocation}), std::nullopt);  // geolocation: asked
  ASSERT_TRUE(h->backend->answer_question("main", false));
  EXPECT_EQ(*ask({Permission::microphone, Permission::geolocation}), std::optional<bool>(false));
}

TEST_F(SitePermissionsTest, SilentKindsAreRefusedAndNotificationsKeepTheirOwnRule) {
  for (Permission p : {Permission::media_keys, Permission::website_data, Permission::notifications, Permission::other})
    EXPECT_EQ(*ask({p}), std::optional<bool>(false)) << fw::to_string(p);
  // A page without an origin of its own is never asked, and never shares an answer with others.
  EXPECT_EQ(*ask({Permission::microphone}, "null"), std::optional<bool>(false));
  EXPECT_EQ(query(Permission::microphone, "null"), PermissionState::denied);
  EXPECT_TRUE(questions().empty());
  // Notifications are always allowed by their own rule, and the query says so.
  bool answered_here = false;
  auto state = std::make_shared<PermissionState>(PermissionState::prompt);
  h->backend->engine_event("main", fw::PermissionQuery{origin, Permission::notifications,
                                                       fw::Answer<PermissionState>([&, state](PermissionState s) {
                                                         *state = s;
                                                         answered_here = true;
                                                       }, PermissionState::prompt)});
  EXPECT_TRUE(answered_here);
  EXPECT_EQ(*state, PermissionState::granted);
}

TEST_F(SitePermissionsTest, AWindowThatGoesRefusesItsWaitingRequests) {
  open_settings_window(*h->app);
  auto mic = ask({Permission::microphone});                  // shown over the main window
  auto cam = ask({Permission::camera}, origin, "settings");  // waits
  h->app->get_window("settings")->destroy();
  h->backend->pump();
  ASSERT_TRUE(h->backend->answer_question("main", true));
  EXPECT_EQ(*mic, std::optional<bool>(true));
  EXPECT_EQ(*cam, std::optional<bool>(false));  // its window went before its turn
  EXPECT_EQ(questions().size(), 1u);
  // A dialog whose window goes answers "no", and the next request is asked.
  open_settings_window(*h->app);
  h->backend->clear_requests();
  auto geo = ask({Permission::geolocation}, origin, "settings");
  auto clip = ask({Permission::clipboard_read});
  EXPECT_EQ(questions().size(), 1u);
  h->app->get_window("settings")->destroy();
  h->backend->pump();
  EXPECT_EQ(*geo, std::optional<bool>(false));
  EXPECT_EQ(questions().size(), 2u);
  ASSERT_TRUE(h->backend->answer_question("main", true));
  EXPECT_EQ(*clip, std::optional<bool>(true));
}

TEST_F(SitePermissionsTest, ResetForgetsEveryAnswerAndAnUnreadableFileCountsAsEmpty) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "{not json";
  auto mic = ask({Permission::microphone});
  ASSERT_TRUE(h->backend->answer_question("main", true));
  EXPECT_EQ(*mic, std::optional<bool>(true));
  h->backend->choose_menu_item("menu_reset_permissions");
  EXPECT_EQ(query(Permission::microphone), PermissionState::prompt);
  std::stringstream text;
  text << std::ifstream(file()).rdbuf();
  EXPECT_EQ(text.str(), "{}\n");
  h->backend->clear_requests();
  EXPECT_FALSE(ask({Permission::microphone})->has_value());
  EXPECT_EQ(questions().size(), 1u);
}

}  // namespace
}  // namespace velvix::testing
