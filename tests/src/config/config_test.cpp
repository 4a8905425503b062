/*
 * Pins the values the program is built with, so that a change to them has to be made here as well.
 * The first two tests each generate a fresh context and compare its identity, front-end address
 * and updater settings. The last two build the access tables and check first the shape of the
 * grants, then sample command keys on both sides. The tests share no state, need no running
 * program and can run in any order.
 */
#include <gtest/gtest.h>

#include "src/config/access_tables.hpp"
#include "src/config/build_settings.hpp"
#include "src/config/context.hpp"
#include "support/base64/base64.hpp"
#include "support/minisign/minisign.hpp"

namespace velvix::config {
namespace {

TEST(Context, IdentityAndPackage) {
  const fw::Context c = generate_context();
  EXPECT_EQ(c.identifier, "ai.korvane.velvix");
  EXPECT_EQ(c.product_name, "Velvix");
  EXPECT_EQ(c.version, "0.1.6");
  EXPECT_EQ(c.package.name, "Velvix");
  EXPECT_EQ(c.package.crate_name, "velvix-desktop");
  EXPECT_EQ(c.package.description, "Velvix \u2014 AI-powered workspace for Korvane AI");
  // The user agent's version is fixed text of its own: a new version must change both.
  EXPECT_TRUE(std::string_view(user_agent).ends_with("VelvixDesktop/" + c.version));
}

TEST(Context, FrontEndAndUpdaterSettings) {
  const fw::Context c = generate_context();
  // The build flag picks the expected address. Outside a development build it is the origin plus
  // one slash, which is why the origin itself may not end in a slash. The two origin checks below
  // run in both kinds of build.
  if (build::dev_frontend) EXPECT_EQ(c.frontend_url, "http://localhost:3000/");
  else EXPECT_EQ(c.frontend_url, std::string(build::workspace_origin) + "/");
  EXPECT_TRUE(build::workspace_origin.starts_with("https://"));
  EXPECT_FALSE(build::workspace_origin.ends_with("/"));

  ASSERT_EQ(c.plugin_config.size(), 1u);
  const nlohmann::json& u = c.plugin_config.at("updater");
  EXPECT_EQ(u.size(), 2u);
  // Fatal, unlike the count above, because the next line indexes element 0.
  ASSERT_EQ(u["endpoints"].size(), 1u);
  const std::string endpoint = u["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));
  const std::string key = u["pubkey"];
  // The Base64 of a whole public-key file (its comment names the key id in hex without leading
  // zeros, so the length varies by a character with the key).
  auto decoded = support::base64::decode(key);
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(decoded);
  const std::string text(decoded->begin(), decoded->end());
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key: ")) << text;
  // Takes the key still in its outer Base64, not the text decoded above.
  EXPECT_TRUE(support::minisign::public_key_from_base64(key));
}

TEST(AccessTables, OneLocalGrantForMainAndSettingsOnEach) {
  const fw::AccessTables t = access_tables();
  // An exact total: granting or withdrawing even one command changes it.
  EXPECT_EQ(t.allowed.size(), 134u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_FALSE(t.app_commands_subject);
  for (const auto& [key, grants] : t.allowed) {
    // Fatal, so an empty grant list ends the test before grants[0] is read.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].context, fw::CallOrigin::Kind::local) << key;
    // Vector equality also compares order, so "settings" before "main" would fail.
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"main", "settings"})) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
    EXPECT_FALSE(grants[0].scope) << key;
  }
  ASSERT_EQ(t.plugin_scopes.size(), 1u);
  const fw::Scope& opener = t.plugin_scopes.at("opener");
  // Each entry is a one-key object such as {"url": "tel:*"}, and the comparison below depends on
  // their order.
  const std::vector<nlohmann::json> urls = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener.allow, urls);
  EXPECT_TRUE(opener.deny.empty());
}

TEST(AccessTables, GrantedAndRefusedKeys) {
  const fw::AccessTables t = access_tables();
  for (const char* key :
       {"plugin:app|version", "plugin:app|framework_version", "plugin:autostart|enable", "plugin:event|emit_to",
        "plugin:image|rgba", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:notification|notify",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:path|resolve_directory",
        "plugin:resources|close", "plugin:store|set", "plugin:tray|set_tooltip", "plugin:updater|download_and_install",
        "plugin:webview|set_webview_zoom", "plugin:webview|internal_toggle_devtools", "plugin:window|unminimize",
        "plugin:window|internal_toggle_maximize", "plugin:window|theme"})
    EXPECT_TRUE(t.allowed.contains(key)) << key;
  // A key without the "plugin:" prefix is absent here, yet the store tests call open_settings from
  // the workspace page successfully: absence from this table does not by itself refuse such a
  // command.
  for (const char* key :
       {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|create", "plugin:webview|create_webview",
        "plugin:window-state|save_window_state", "plugin:window-state|restore_state", "plugin:window-state|filename",
        "plugin:global-shortcut|register", "plugin:global-shortcut|is_registered", "plugin:opener|open_path",
        "plugin:app|app_show", "set_badge_count", "open_settings"})
    EXPECT_FALSE(t.allowed.contains(key)) << key;
}

}  // namespace
}  // namespace velvix::config
