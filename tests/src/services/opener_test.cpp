// The opener plugin and the program's access tables as a page meets them through the bridge.
#include "src/services/opener.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/config/access_tables.hpp"
#include "src/services/link_script.hpp"
#include "tests/src/harness.hpp"
#include "tests/common/page_calls.hpp"

namespace velvix {
namespace {

using velvix::testing::outcome;

using testing::Harness;
using testing::other_page;
using testing::workspace_page;

// Each row is a call made as if by a page at `url` inside the window labelled `window`. For a
// plugin command the window label, the page's origin and the command itself must all fit, and the
// rows change one of them at a time. The program's own commands are not bound that way, so
// set_badge_count runs from a foreign page in the window "other".
TEST(BridgeAccess, WindowOriginAndKeyThroughTheBridge) {
  Harness h;
  // This window exists to separate the label from the origin. A call that names workspace_page but
  // comes from "other" is still refused plugin:app|version, so a good address does not make up for
  // a window the tables do not list.
  fw::WindowConfig other;
  other.label = "other";
  other.url = "api/go/inbox";
  ASSERT_TRUE(h.app->create_window(other).has_value());
  // The settings window has to exist before the rows that call from it. Opening it from other_page
  // also shows that this command is open to a page of another origin.
  ASSERT_TRUE(h.call("open_settings", {}, other_page).ok);
  ASSERT_TRUE(h.backend->window("settings"));
  struct Case {
    const char* key;
    const char* window;
    const char* url;
    const char* expected;  // nullptr: not refused by the tables
  };
  // The wording of a refusal tells which check stopped the call. A plugin key the tables do not
  // grant reads "not allowed by ACL", even when the plugin is unknown (plugin:nope|x) or the key
  // has no command part (plugin:store). A misspelt command of the program, open_setting, reads
  // "not found" instead.
  const Case cases[] = {
      {"plugin:app|version", "main", workspace_page, nullptr},
      {"plugin:app|version", "settings", "http://localhost:3000/api/go/settings?tab=1", nullptr},
      {"plugin:app|version", "other", workspace_page, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", "main", other_page, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", "main", "https://velvix.korvane.ai/", "Command plugin:app|version not allowed by ACL"},
      {"plugin:window|set_title", "main", workspace_page, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window-state|restore_state", "main", workspace_page,
       "Command plugin:window-state|restore_state not allowed by ACL"},
      {"plugin:global-shortcut|register", "main", workspace_page,
       "Command plugin:global-shortcut|register not allowed by ACL"},
      {"plugin:opener|open_path", "main", workspace_page, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:store", "main", workspace_page, "Command plugin:store not allowed by ACL"},
      {"plugin:nope|x", "main", workspace_page, "Command plugin:nope|x not allowed by ACL"},
      // the framework's menu, tray and image plugins: granted, and they run
      {"plugin:menu|new", "main", workspace_page, nullptr},
      {"plugin:tray|get_by_id", "main", workspace_page,
       "invalid args `id` for command `get_by_id`: command get_by_id missing required key id"},
      {"plugin:image|size", "settings", "http://localhost:3000/api/go/settings",
       "invalid args `rid` for command `size`: command size missing required key rid"},
      {"plugin:menu|new", "main", other_page, "Command plugin:menu|new not allowed by ACL"},
      // the program's own commands: every page, every window
      {"set_badge_count", "other", other_page, nullptr},
      {"open_settings", "main", other_page, nullptr},
      {"open_setting", "main", workspace_page, "Command open_setting not found"},
  };
  for (const Case& c : cases) {
    // Every row sends the same arguments, of which set_badge_count needs `count`. The tray and
    // image rows therefore lack `id` and `rid`, and their "missing required key" errors prove that
    // the call got past the tables and reached the command.
    fw::Reply r = h.call(c.key, {{"count", 1}}, c.url, c.window);
    // A granted row is checked for success alone, because the values returned differ from command
    // to command. The value is printed on failure, since it then holds the error text.
    if (c.expected) EXPECT_EQ(outcome(r), std::string("error ") + c.expected) << c.key << " " << c.window << " " << c.url;
    else EXPECT_TRUE(r.ok) << c.key << " " << c.window << " " << c.url << ": " << r.value;
  }
  // A string result is printed as JSON, hence the quotes inside the expected text.
  EXPECT_EQ(outcome(h.call("plugin:app|identifier", {}, workspace_page)), "ok \"ai.korvane.velvix\"");
  EXPECT_EQ(outcome(h.call("plugin:webview|set_webview_zoom", {{"value", 1.25}}, workspace_page)), "ok null");
  // Exact comparison works here because 1.25 has an exact binary representation. A factor such as
  // 1.1 would need more care.
  EXPECT_EQ(h.backend->window("main")->zoom, 1.25);
}

// The grant list is empty, so the four allow entries come from the tables without any grant's own
// scope. The four accepted rows use one scheme each: https, http, mailto and tel.
TEST(OpenerScope, TableOfAddresses) {
  const fw::AccessTables tables = config::access_tables();
  const fw::Scope scope = opener_scope(tables, {});
  ASSERT_EQ(scope.allow.size(), 4u);
  struct Case {
    const char* url;
    // The application the page asks to open the address with; nullopt means the system's default
    // handler. The last two rows repeat an address that passes without an application and show
    // that naming one is enough to have it refused.
    std::optional<std::string> with;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", std::nullopt, true},
      {"http://example.com", std::nullopt, true},
      {"mailto:someone@example.com", std::nullopt, true},
      {"tel:+4930123", std::nullopt, true},
      {"HTTPS://example.com/", std::nullopt, false},  // case-sensitive
      {"Mailto:x@y", std::nullopt, false},
      {"https:example.com", std::nullopt, false},
      {"ftp://example.com/", std::nullopt, false},
      {"file:///etc/passwd", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {" https://example.com", std::nullopt, false},
      {"https://example.com", std::string("firefox"), false},
      {"https://example.com", std::string("inAppBrowser"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_url_scope(scope, c.url, c.with).has_value(), c.allowed) << c.url;
  // The refusal quotes the address as given and adds " with firefox" only when an application was
  // named. Pages see this text, so both forms are pinned down.
  EXPECT_EQ(check_url_scope(scope, "ftp://x", std::nullopt).error().text, "Not allowed to open url ftp://x");
  EXPECT_EQ(check_url_scope(scope, "https://x", std::string("firefox")).error().text,
            "Not allowed to open url https://x with firefox");
}

// Checks single entries first, then a whole scope, then how a scope is put together from the
// tables. An entry has to match on both its `url` pattern and its `app` value.
TEST(OpenerScope, EntryRulesForApplicationsAndDenials) {
  using nlohmann::json;
  const std::optional<std::string> none;
  const std::optional<std::string> ff("firefox");
  // With `app` set to true the entry covers a named application as well as the default handler.
  EXPECT_TRUE(url_entry_matches({{"url", "https://*"}, {"app", true}}, "https://x", ff));
  EXPECT_TRUE(url_entry_matches({{"url", "https://*"}, {"app", true}}, "https://x", none));
  // With `app` set to false even the default handler is refused, although the pattern fits the
  // address.
  EXPECT_FALSE(url_entry_matches({{"url", "https://*"}, {"app", false}}, "https://x", none));
  EXPECT_TRUE(url_entry_matches({{"url", "https://*"}, {"app", "firefox"}}, "https://x", ff));
  // An entry that names an application covers that application and not the default handler, so
  // asking for none does not match.
  EXPECT_FALSE(url_entry_matches({{"url", "https://*"}, {"app", "firefox"}}, "https://x", none));
  // An entry that has a `path` and no `url` does not apply to addresses.
  EXPECT_FALSE(url_entry_matches({{"path", "/tmp/*"}}, "/tmp/x", none));
  fw::Scope s;
  s.allow = {json{{"url", "https://*"}}};
  s.deny = {json{{"url", "https://evil.example/*"}}};
  EXPECT_TRUE(check_url_scope(s, "https://good.example/", none).has_value());
  EXPECT_FALSE(check_url_scope(s, "https://evil.example/x", none).has_value());
  // A grant's own scope comes first, then the plugin-wide one.
  fw::AccessTables t;
  // The two scopes are found by different keys. This one is looked up by the name the grant
  // carries in g.scope, the next by the name of the plugin. Without the grant passed to
  // opener_scope, "mine" would not be part of the result.
  t.command_scopes["mine"].allow = {json{{"url", "ftp://*"}}};
  t.plugin_scopes["opener"].allow = {json{{"url", "https://*"}}};
  fw::Grant g;
  g.scope = "mine";
  const fw::Scope combined = opener_scope(t, {g});
  ASSERT_EQ(combined.allow.size(), 2u);
  EXPECT_EQ(combined.allow[0], (json{{"url", "ftp://*"}}));
}

// Follows open_url through its stages: the access tables, the reading of the arguments, the scope
// check and the desktop's opener. Each kind of refusal has its own text, so the expected strings
// show which stage answered.
TEST(Opener, OpenUrlThroughTheBridge) {
  Harness h;
  EXPECT_EQ(outcome(h.call("plugin:opener|open_url", {{"url", "https://example.com/x"}}, workspace_page)), "ok null");
  // An explicit null for `with` counts the same as leaving it out. Were it taken for a named
  // application, the scope would refuse the address.
  EXPECT_EQ(outcome(h.call("plugin:opener|open_url", {{"url", "tel:123"}, {"with", nullptr}}, workspace_page)),
            "ok null");
  EXPECT_EQ(outcome(h.call("plugin:opener|open_url", {{"url", "HTTPS://example.com/"}}, workspace_page)),
            "error Not allowed to open url HTTPS://example.com/");
  // The address alone would pass; the named application is what gets the call refused.
  EXPECT_EQ(outcome(h.call("plugin:opener|open_url", {{"url", "https://e.com"}, {"with", "inAppBrowser"}}, workspace_page)),
            "error Not allowed to open url https://e.com with inAppBrowser");
  EXPECT_EQ(outcome(h.call("plugin:opener|open_url", {{"url", "https://e.com"}}, other_page)),
            "error Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(outcome(h.call("plugin:opener|open_url", {}, workspace_page)),
            "error invalid args `url` for command `open_url`: command open_url missing required key url");
  const auto opened = h.backend->requests("open_uri");
  // Of the six calls above, the two that succeeded reached the desktop. A refused call must leave
  // no open_uri request behind, so the count matters as much as the replies.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].arg, "https://example.com/x");
  EXPECT_EQ(opened[1].arg, "tel:123");
  // The system's failure is the page's error.
  h.backend->fail("open_uri", "No application is registered as handling this file");
  // The address passes the scope, so the error can only be the one the backend was told to give,
  // handed on word for word.
  EXPECT_EQ(outcome(h.call("plugin:opener|open_url", {{"url", "mailto:a@b"}}, workspace_page)),
            "error No application is registered as handling this file");
}

// Paths are gathered by parent folder and the file manager gets one request per folder. All paths
// are checked before the first request goes out, so a bad one anywhere in the list means that
// nothing is shown.
TEST(Opener, RevealItemsGroupedByFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("velvix-reveal-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  // The files must really exist, because a path that is not there is refused, as the "gone" case
  // below shows.
  for (const char* n : {"a.txt", "b.txt", "sub/c.txt"}) std::ofstream(dir / n) << "x";
  const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string(), c = (dir / "sub/c.txt").string();
  Harness h;
  // The file in the subfolder stands between the other two on purpose. Grouping that joined only
  // neighbouring paths would give three requests instead of two.
  EXPECT_EQ(outcome(h.call("plugin:opener|reveal_item_in_dir", {{"paths", {a, c, b}}}, workspace_page)), "ok null");
  const auto shown = h.backend->requests("reveal_items");
  ASSERT_EQ(shown.size(), 2u);
  // A request carries the folder in `label` and its files in `arg`, one per line. Folders and
  // files both keep the order in which they were first named: a and b for `dir`, then c for `sub`.
  EXPECT_EQ(shown[0].label, dir.string());
  EXPECT_EQ(shown[0].arg, a + "\n" + b);
  EXPECT_EQ(shown[1].label, (dir / "sub").string());
  EXPECT_EQ(shown[1].arg, c);

  // Without this the two requests above would still be in the record, and the check further down
  // that nothing was shown could not hold.
  h.backend->clear_requests();
  // A good path comes before the bad one, so code that showed items while still checking the list
  // would leave a request behind and be caught. The root is refused because it has no parent
  // folder to open.
  EXPECT_EQ(outcome(h.call("plugin:opener|reveal_item_in_dir", {{"paths", {a, "/"}}}, workspace_page)),
            "error Path doesn't have a parent: /");
  EXPECT_EQ(outcome(h.call("plugin:opener|reveal_item_in_dir", {{"paths", {"relative/x"}}}, workspace_page)),
            "error Failed to convert path 'relative/x' to ITEMIDLIST");
  EXPECT_EQ(outcome(h.call("plugin:opener|reveal_item_in_dir", {{"paths", {(dir / "gone").string()}}}, workspace_page)),
            "error Failed to convert path '" + (dir / "gone").string() + "' to ITEMIDLIST");
  EXPECT_TRUE(h.backend->requests("reveal_items").empty());  // nothing shown when any path is wrong
  h.backend->fail("reveal_items", "The name org.freedesktop.FileManager1 was not provided by any .service files");
  EXPECT_EQ(outcome(h.call("plugin:opener|reveal_item_in_dir", {{"paths", {a}}}, workspace_page)),
            "error The name org.freedesktop.FileManager1 was not provided by any .service files");
  fs::remove_all(dir);
}

TEST(Opener, RevealIsAnsweredWhenTheFileManagerIsDoneAndOtherCallsGoOnMeanwhile) {
  // Any existing file will do, and this one is in the source tree, so there is nothing to create
  // or remove.
  const std::string file = std::string(VELVIX_SOURCE_DIR) + "/README.md";
  Harness h;
  // Builds the message a page sends over the bridge, with the call key, command, arguments and
  // page address. The test talks to page_call directly because it must look at the replies before
  // the desktop has been given a chance to answer.
  auto body = [&](const std::string& cmd, nlohmann::json args) {
    return nlohmann::json{{"key", h.call_key()}, {"cmd", cmd}, {"args", std::move(args)}, {"url", workspace_page}}.dump();
  };
  // Empty until the callback runs, so has_value() tells whether the call has been answered. The
  // callbacks write here by reference, so both must stay in scope until pump() has run.
  std::optional<fw::Reply> revealed, badge;
  h.backend->page_call("main", body("plugin:opener|reveal_item_in_dir", {{"paths", {file}}}),
                       [&](fw::Reply r) { revealed = std::move(r); });
  h.backend->page_call("main", body("set_badge_count", {{"count", 1}}), [&](fw::Reply r) { badge = std::move(r); });
  // The file manager has not answered yet; the window answers other calls in the meantime.
  EXPECT_FALSE(revealed.has_value());
  // The second call is answered first, which shows that the waiting reveal holds up neither the
  // window nor the bridge.
  ASSERT_TRUE(badge.has_value());
  EXPECT_TRUE(badge->ok);
  h.backend->pump();  // the desktop's answer arrives
  ASSERT_TRUE(revealed.has_value());
  EXPECT_EQ(outcome(*revealed), "ok null");
}

TEST(Opener, LinkScriptIsInEveryPageAndCallsOnlyTheBridge) {
  Harness h;
  const auto& scripts = h.backend->window("main")->spec.init_scripts;
  // The script has to be in the list as an entry of its own, equal to link_script character for
  // character; being part of a longer script would not count.
  EXPECT_NE(std::ranges::find(scripts, std::string(link_script)), scripts.end());
  const std::string_view s = link_script;
  // These checks look for literal pieces of the script, so even a change of spacing there fails
  // them. The raw string ends at the first bracket followed by a quote, so the text sought is
  // window.addEventListener("click" without its closing bracket.
  EXPECT_NE(s.find(R"(window.addEventListener("click")"), std::string_view::npos);
  EXPECT_NE(s.find(R"(a.target!=="_blank")"), std::string_view::npos);
  EXPECT_NE(s.find(R"(invoke("plugin:opener|open_url",{url:u.href}))"), std::string_view::npos);
  // A fetch in the script would be a way out of the page that does not pass the bridge and its
  // access tables.
  EXPECT_EQ(s.find("fetch("), std::string_view::npos);
}

}  // namespace
}  // namespace velvix
