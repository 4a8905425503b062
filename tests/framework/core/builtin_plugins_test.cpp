// The framework's plugins behind their page commands, on the headless backend.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "framework/plugins/app_info.hpp"
#include "framework/plugins/path.hpp"

namespace fw::testing {
namespace {

std::vector<std::string> all_of(const std::string& plugin, std::initializer_list<const char*> commands) {
  std::vector<std::string> out;
  for (const char* c : commands) out.push_back("plugin:" + plugin + "|" + c);
  return out;
}

TEST(AppPlugin, Identity) {
  Fixture f(all_of("app", {"version", "name", "identifier", "framework_version", "bundle_type", "register_listener",
                           "remove_listener", "show"}));
  EXPECT_EQ(outcome(f.call("plugin:app|version")), "ok \"1.2.3\"");
  EXPECT_EQ(outcome(f.call("plugin:app|name")), "ok \"Example\"");
  EXPECT_EQ(outcome(f.call("plugin:app|identifier")), "ok \"com.example.app\"");
  EXPECT_EQ(outcome(f.call("plugin:app|framework_version")), "ok \"" + std::string(framework_version) + "\"");
  EXPECT_EQ(outcome(f.call("plugin:app|bundle_type")), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:app|show")), "error Command show not found");
  EXPECT_EQ(outcome(f.call("plugin:app|register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:4"}})),
            "ok null");
  EXPECT_EQ(outcome(f.call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 4}})), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 4}})),
            "error listener not found for event back-button and channel 4");
}

TEST(WindowPlugin, QueriesAndActions) {
  Fixture f(all_of("window", {"title", "is_visible", "is_minimized", "inner_size", "outer_position", "scale_factor",
                              "theme", "get_all_windows", "hide", "show", "minimize", "unminimize", "set_focus",
                              "is_focused", "internal_toggle_maximize", "is_maximized", "close", "primary_monitor",
                              "available_monitors", "current_monitor", "monitor_from_point", "cursor_position",
                              "set_title"}));
  f.backend->window("main")->title = "Velvix";
  f.backend->window("main")->size = {1440, 900};
  EXPECT_EQ(outcome(f.call("plugin:window|title")), "ok \"Velvix\"");
  EXPECT_EQ(outcome(f.call("plugin:window|inner_size")), R"(ok {"height":900,"width":1440})");
  EXPECT_EQ(outcome(f.call("plugin:window|outer_position")), R"(ok {"x":0,"y":0})");
  EXPECT_EQ(outcome(f.call("plugin:window|scale_factor")), "ok 1.0");
  EXPECT_EQ(outcome(f.call("plugin:window|theme")), "ok \"light\"");
  EXPECT_EQ(outcome(f.call("plugin:window|get_all_windows")), R"(ok ["main","settings"])");

  EXPECT_EQ(outcome(f.call("plugin:window|minimize")), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:window|is_minimized")), "ok true");
  EXPECT_EQ(outcome(f.call("plugin:window|unminimize")), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:window|is_minimized")), "ok false");
  // "label" picks another window; the caller's is the default.
  EXPECT_EQ(outcome(f.call("plugin:window|hide", {{"label", "settings"}})), "ok null");
  EXPECT_FALSE(f.backend->window("settings")->visible);
  EXPECT_TRUE(f.backend->window("main")->visible);
  EXPECT_EQ(outcome(f.call("plugin:window|show", {{"label", "nope"}})), "error window `nope` not found");
  EXPECT_EQ(outcome(f.call("plugin:window|internal_toggle_maximize")), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:window|is_maximized")), "ok true");
  EXPECT_EQ(outcome(f.call("plugin:window|internal_toggle_maximize")), "ok null");
  EXPECT_EQ(outcome(f.call("plugin:window|is_maximized")), "ok false");
  // Granted in this fixture, but the plugin has no command that changes the title.
  EXPECT_EQ(outcome(f.call("plugin:window|set_title", {{"title", "x"}})), "error Command set_title not found");

  const std::string monitor =
      R"({"name":"headless-0","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920},)"
      R"("workArea":{"position":{"x":0,"y":0},"size":{"height":1040,"width":1920}}})";
  EXPECT_EQ(outcome(f.call("plugin:window|primary_monitor")), "ok " + monitor);
  EXPECT_EQ(outcome(f.call("plugin:window|current_monitor")), "ok " + monitor);
  EXPECT_EQ(outcome(f.call("plugin:window|available_monitors")), "ok [" + monitor + "]");
  EXPECT_EQ(outcome(f.call("plugin:window|monitor_from_point", {{"x", 5000}, {"y", 1}})), "ok null");
  f.backend->set_cursor({12, 34});
  EXPECT_EQ(outcome(f.call("plugin:window|cursor_position")), R"(ok {"x":12,"y":34})");
  f.backend->fail("monitors", "no display");
  EXPECT_EQ(outcome(f.call("plugin:window|primary_monitor")), "error no display");

  // Closing the calling window: the window goes; the answer has nowhere to go but is given once.
  EXPECT_EQ(outcome(f.call("plugin:window|close", {}, workspace_page, "settings")), "ok null");
  EXPECT_FALSE(f.app->get_window("settings"));
}

TEST(WebviewPlugin, ZoomAndGeometry) {
  Fixture f(all_of("webview", {"get_all_webviews", "set_webview_zoom", "webview_position", "webview_size"}));
  EXPECT_EQ(outcome(f.call("plugin:webview|get_all_webviews")),
            R"(ok [{"label":"main","windowLabel":"main"},{"label":"settings","windowLabel":"settings"}])");
  EXPECT_EQ(outcome(f.call("plugin:webview|set_webview_zoom", {{"value", 1.5}})), "ok null");
  EXPECT_EQ(f.backend->window("main")->zoom, 1.5);
  EXPECT_EQ(outcome(f.call("plugin:webview|set_webview_zoom", {{"value", 0}})), "error invalid zoom factor 0.0");
  EXPECT_EQ(outcome(f.call("plugin:webview|set_webview_zoom", {{"value", "2"}})),
            "error invalid args `value` for command `set_webview_zoom`: invalid type: string \"2\", expected f64");
  f.backend->window("main")->size = {800, 600};
  EXPECT_EQ(outcome(f.call("plugin:webview|webview_size")), R"(ok {"height":600,"width":800})");
  EXPECT_EQ(outcome(f.call("plugin:webview|webview_position")), R"(ok {"x":0,"y":0})");
}

TEST(PathPlugin, LexicalOperations) {
  namespace p = plugins::paths;
  struct Case {
    const char* in;
    const char* normalized;
    const char* dirname;   // "!" = error
    const char* basename;  // "!" = error
    const char* extname;   // "!" = error
  };
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", "txt"},
      {"a//b/./c/../d.tar.gz", "a/b/d.tar.gz", "a/b", "d.tar.gz", "gz"},
      {"/a/b/", "/a/b", "/a", "b", "!"},
      {"/", "/", "!", "!", "!"},
      {"", ".", "!", "!", "!"},
      {"file", "file", ".", "file", "!"},
      {".bashrc", ".bashrc", ".", ".bashrc", "!"},
      {"a/..", ".", "!", "!", "!"},
  };
  auto text = [](const support::Result<std::string>& r) { return r ? *r : std::string("!"); };
  for (const Case& c : cases) {
    EXPECT_EQ(p::normalize(c.in), c.normalized) << c.in;
    if (std::string(c.in) != "a/..") {
      EXPECT_EQ(text(p::dirname(c.in)), c.dirname) << c.in;
    }
    EXPECT_EQ(text(p::basename(c.in, std::nullopt)), c.basename) << c.in;
    EXPECT_EQ(text(p::extname(c.in)), c.extname) << c.in;
  }
  EXPECT_EQ(*p::basename("/x/report.pdf", "pdf"), "report");
  EXPECT_EQ(*p::basename("/x/report.pdf", ".pdf"), "report");
  EXPECT_EQ(*p::basename("/x/.pdf", ".pdf"), ".pdf");
  EXPECT_EQ(p::join({"a", "b/../c", "d"}), "a/c/d");
  EXPECT_EQ(p::join({"a", "/b", "c"}), "/b/c");
  EXPECT_EQ(p::resolve("/work", {"x", "../y"}), "/work/y");
  EXPECT_TRUE(p::is_absolute("/x"));
  EXPECT_FALSE(p::is_absolute("x/y"));
  EXPECT_EQ(p::dirname("/").error().text, "path `/` has no parent");
  EXPECT_EQ(p::extname("a.").error().text, "path `a.` has no extension");
}

TEST(PathPlugin, BaseDirectoriesAndCommands) {
  setenv("HOME", "/home/u", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  unsetenv("XDG_DATA_HOME");
  Fixture f(all_of("path", {"resolve_directory", "join", "basename", "is_absolute"}));
  EXPECT_EQ(outcome(f.call("plugin:path|resolve_directory", {{"directory", "appConfig"}})), "ok \"/cfg/com.example.app\"");
  EXPECT_EQ(outcome(f.call("plugin:path|resolve_directory", {{"directory", "appData"}, {"path", "stores/a.json"}})),
            "ok \"/home/u/.local/share/com.example.app/stores/a.json\"");
  EXPECT_EQ(outcome(f.call("plugin:path|resolve_directory", {{"directory", "music"}})), "error unknown directory `music`");
  EXPECT_EQ(outcome(f.call("plugin:path|join", {{"paths", {"a", "b"}}})), "ok \"a/b\"");
  EXPECT_EQ(outcome(f.call("plugin:path|join", {{"paths", "a"}})),
            "error invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(outcome(f.call("plugin:path|is_absolute", {{"path", "/"}})), "ok true");
  // A returned text that looks like script is only ever a string value.
  EXPECT_EQ(outcome(f.call("plugin:path|basename", {{"path", "/x/\");alert(1);(\""}})), "ok \"\\\");alert(1);(\\\"\"");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace fw::testing
