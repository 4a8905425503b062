// The launch-at-login plugin in the program on the headless backend: its commands as a page meets
// them through the bridge, against an autostart folder in a temporary XDG_CONFIG_HOME.
#include "src/services/autostart_plugin.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/files.hpp"
#include "tests/common/page_calls.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/src/harness.hpp"

namespace velvix {
namespace {

using velvix::testing::outcome;
using velvix::testing::read_file;

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::other_page;
using testing::TempDir;
using testing::workspace_page;

// Sets or unsets an environment variable for one test, and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The harness points XDG_CONFIG_HOME into a temporary home of its own: the entry goes there.
class AutostartPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    appimage.emplace("APPIMAGE", nullptr);
    appdir.emplace("APPDIR", nullptr);
  }

  void build(const std::function<void(fw::headless::HeadlessBackend&)>& prepare = {}) {
    h.reset();
    h.emplace(home, prepare);
  }

  // The answers come from the application's runtime: each call is waited for.
  std::future<fw::Reply> start_call(const std::string& command, const std::string& page = workspace_page,
                                    const std::string& label = "main") {
    auto answer = std::make_shared<std::promise<fw::Reply>>();
    std::future<fw::Reply> got = answer->get_future();
    const json body = {{"key", h->call_key(label)}, {"cmd", "plugin:autostart|" + command}, {"args", json::object()},
                       {"url", page}};
    h->backend->page_call(label, body.dump(), [answer](fw::Reply r) { answer->set_value(std::move(r)); });
    h->backend->pump();
    return got;
  }

  std::string call(const std::string& command, const std::string& page = workspace_page,
                   const std::string& label = "main") {
    std::future<fw::Reply> got = start_call(command, page, label);
    if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return command + " was not answered";
    return outcome(got.get());
  }

  fs::path entry() const { return home->path() / "config" / "autostart" / "Velvix.desktop"; }

  std::shared_ptr<TempDir> home = std::make_shared<TempDir>("velvix-autostart-plugin");
  std::optional<EnvVar> appimage;
  std::optional<EnvVar> appdir;
  std::optional<Harness> h;
};

TEST_F(AutostartPlugin, EnableDisableAndTheSwitchedOffEntry) {
  build();
  EXPECT_EQ(call("is_enabled"), "ok false");
  EXPECT_EQ(call("enable"), "ok null");
  const auto executable = services::current_executable();
  ASSERT_TRUE(executable.has_value());
  const auto expected = services::autostart_entry("Velvix", *executable, {});
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(read_file(entry()), *expected);
  EXPECT_EQ(fs::status(entry().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(call("is_enabled"), "ok true");

  // Switched off the way session settings do it: the entry stays, but is off until enabled again.
  std::string text = read_file(entry());
  text.replace(text.find("X-GNOME-Autostart-enabled=true"), 30, "X-GNOME-Autostart-enabled=false");
  std::ofstream(entry(), std::ios::trunc) << text;
  EXPECT_EQ(call("is_enabled"), "ok false");
  EXPECT_EQ(call("enable"), "ok null");
  EXPECT_EQ(read_file(entry()), *expected);
  EXPECT_EQ(call("is_enabled"), "ok true");

  EXPECT_EQ(call("disable"), "ok null");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(call("disable"), "error No such file or directory (os error 2)");
  EXPECT_EQ(call("is_enabled"), "ok false");
}

TEST_F(AutostartPlugin, AnAppImageIsStartedByItsOwnPath) {
  const auto executable = services::current_executable();
  ASSERT_TRUE(executable.has_value());
  const auto started_by = [&] {
    build();
    EXPECT_EQ(call("enable"), "ok null");
    return read_file(entry());
  };
  const std::string image = (home->path() / "My Apps" / "Velvix $1.AppImage").string();
  {
    const EnvVar relative("APPIMAGE", "Velvix.AppImage");
    const EnvVar mount("APPDIR", fs::path(*executable).parent_path().c_str());
    EXPECT_EQ(started_by(), *services::autostart_entry("Velvix", *executable, {}));
  }
  {
    // The program runs from the image's mount point (here: through a link to the folder above it).
    const EnvVar absolute("APPIMAGE", image.c_str());
    const fs::path mount = home->path() / "mount";
    fs::create_directory_symlink(fs::path(*executable).parent_path().parent_path(), mount);
    const EnvVar inside("APPDIR", mount.c_str());
    const std::string text = started_by();
    EXPECT_EQ(text, *services::autostart_entry("Velvix", image, {}));
    EXPECT_NE(text.find("Exec=\"" + (home->path() / "My Apps" / "Velvix \\\\$1.AppImage").string() + "\"\n"),
              std::string::npos)
        << text;
  }
  // Both inherited from an AppImage that started this program (a terminal, a launcher): the
  // program's own executable is what starts at login, not the other image.
  for (const char* other_mount : {"/tmp/.mount_Other9z", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(other_mount ? other_mount : "APPDIR unset");
    const EnvVar absolute("APPIMAGE", image.c_str());
    const EnvVar elsewhere("APPDIR", other_mount);
    EXPECT_EQ(started_by(), *services::autostart_entry("Velvix", *executable, {}));
  }
}

TEST_F(AutostartPlugin, WithoutAHomeTheProgramStartsAndTheCommandsSaySo) {
  const EnvVar no_home("HOME", "");
  std::optional<EnvVar> no_config;
  // After the harness has set its folders, before the program starts.
  build([&](fw::headless::HeadlessBackend&) { no_config.emplace("XDG_CONFIG_HOME", "relative/config"); });
  for (const char* command : {"enable", "disable", "is_enabled"})
    EXPECT_EQ(call(command), "error no home folder") << command;
}

TEST_F(AutostartPlugin, PagesOfAnotherOriginOrWindowAreRefused) {
  build();
  fw::WindowConfig other;
  other.label = "other";
  other.url = "api/go/inbox";
  ASSERT_TRUE(h->app->create_window(other).has_value());
  for (const char* command : {"enable", "disable", "is_enabled"}) {
    const std::string refused = std::string("error Command plugin:autostart|") + command + " not allowed by ACL";
    EXPECT_EQ(call(command, other_page), refused);
    EXPECT_EQ(call(command, workspace_page, "other"), refused);
  }
  EXPECT_FALSE(fs::exists(entry().parent_path()));
  EXPECT_EQ(call("not_a_command"), "error Command plugin:autostart|not_a_command not allowed by ACL");
}

TEST_F(AutostartPlugin, CommandsSideBySideNeverSeeAHalfWrittenEntry) {
  build();
  ASSERT_EQ(call("enable"), "ok null");
  std::vector<std::pair<std::string, std::future<fw::Reply>>> calls;
  for (int i = 0; i < 40; ++i) {
    calls.emplace_back("enable", start_call("enable"));
    calls.emplace_back("is_enabled", start_call("is_enabled"));
  }
  for (auto& [command, got] : calls) {
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready) << command;
    EXPECT_EQ(outcome(got.get()), command == "enable" ? "ok null" : "ok true");
  }
  EXPECT_EQ(read_file(entry()), *services::autostart_entry("Velvix", *services::current_executable(), {}));
}

}  // namespace
}  // namespace velvix
