// The whole page-bridge path on the headless backend: bytes as a page message to the program.
// Input: one byte of flags, then the message body.
//   flags & 1  the call comes from a page of another origin (else from the workspace's own page)
//   flags & 2  the body goes as it is, with "$KEY" replaced by the call key (else a body that is a
//              JSON object gets the right key and the page's address and origin put in)
//   flags & 4  the second window ("settings") instead of "main"
// Checked, with a fresh program for every input:
//   - every call is answered at most once, and a call with the right key exactly once (by the
//     time the program has stopped);
//   - a page of another origin is granted no "plugin:" command: the call is refused, and the
//     desktop sees no request from it;
//   - nothing crashes.
// Commands that reach outside the process (the opener, notifications through D-Bus, the updater's
// network and installer) are left out from the workspace's page; from a foreign page they run
// like every other (refused).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/backends/headless/headless_backend.hpp"
#include "framework/core/bridge.hpp"
#include "src/config/context.hpp"
#include "src/run.hpp"
#include "src/update/updater_plugin.hpp"
#include "support/json_args/json_text.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

constexpr const char* kForeignPage = "http://127.0.0.1:4000/evil";
constexpr const char* kForeignOrigin = "http://127.0.0.1:4000";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string call_key(fw::headless::HeadlessBackend& backend, const std::string& label) {
  const fw::headless::FakeWindow* w = backend.window(label);
  if (!w) return {};
  const std::string& script = w->spec.bridge_script;
  const auto at = script.find("const KEY = \"");
  if (at == std::string::npos) return {};
  return script.substr(at + 13, 32);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velvix::Updater::Seams seams;
  seams.check_at_start = false;
  seams.clients = [](const support::http::ClientOptions&) -> support::Result<std::unique_ptr<support::http::Client>> {
    return support::fail("no network in the fuzz harness");
  };
  velvix::Updater::set_default_seams(std::move(seams));
  unsetenv("VELVIX_APP_URL");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool foreign = (data[0] & 1) != 0;
  const bool raw = (data[0] & 2) != 0;
  const std::string label = (data[0] & 4) != 0 ? "settings" : "main";
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  velvix::testing::TempDir home("velvix-fuzz-bridge");
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);

  auto owned = std::make_unique<fw::headless::HeadlessBackend>();
  fw::headless::HeadlessBackend* backend = owned.get();
  fw::Context context = velvix::config::generate_context();
  const std::string frontend = context.frontend_url;
  auto built = velvix::make_builder(std::move(owned)).build(std::move(context));
  FUZZ_CHECK(built.has_value(), built ? "" : built.error().text);
  std::optional<fw::App> app = *built;
  FUZZ_CHECK(app->run().has_value(), "run");
  backend->pump();
  if (label == "settings") {
    // The settings window opens on demand: the program's own command opens it.
    backend->page_call("main", nlohmann::json{{"key", call_key(*backend, "main")}, {"cmd", "open_settings"},
                                              {"args", nlohmann::json::object()}, {"url", frontend}}.dump(),
                       {});
    backend->pump();
  }
  const std::string key = call_key(*backend, label);
  if (key.empty()) return 0;

  std::string page = foreign ? kForeignPage : frontend + "api/go/dashboard";
  std::string cmd;
  bool right_key = false;
  if (raw) {
    body = replace_all(std::move(body), "$KEY", key);
    body = replace_all(std::move(body), "$URL", page);
  }
  // What the dispatcher will read: the command and whether the key is ours.
  const std::string readable = body.find("\\u") != std::string::npos ? support::json_text::replace_lone_surrogates(body) : body;
  nlohmann::json call = nlohmann::json::parse(readable, nullptr, /*allow_exceptions=*/false);
  if (call.is_object()) {
    if (!raw) {
      call["key"] = key;
      call["url"] = page;
      if (foreign) call["origin"] = kForeignOrigin;
      else call.erase("origin");
      body = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const auto k = call.find("key");
    right_key = k != call.end() && k->is_string() && k->get<std::string>() == key;
    if (auto c = call.find("cmd"); c != call.end() && c->is_string()) cmd = c->get<std::string>();
  }
  const bool is_plugin = cmd.starts_with("plugin:");
  if (!foreign) {
    for (const char* outside : {"plugin:opener|", "plugin:notification|", "plugin:updater|"})
      if (cmd.starts_with(outside)) return 0;
  }
  const bool page_is_foreign = fw::bridge::classify_origin(call.is_object() && call.contains("url") && call["url"].is_string()
                                                               ? call["url"].get<std::string>()
                                                               : std::string(),
                                                           frontend)
                                   .kind == fw::CallOrigin::Kind::remote;

  auto answers = std::make_shared<int>(0);
  auto last = std::make_shared<fw::Reply>();
  backend->clear_requests();
  backend->page_call(label, body, [answers, last](fw::Reply r) {
    ++*answers;
    *last = std::move(r);
  });
  backend->pump();
  // Commands that run on the application's runtime answer from there: wait for them (bounded).
  for (int i = 0; right_key && *answers == 0 && i < 10000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    backend->pump();
  }
  FUZZ_CHECK(*answers <= 1, cmd);
  // A raw body naming an address of its own counts as its address says.
  const bool refuse_expected = (foreign || page_is_foreign) && is_plugin && cmd != fw::bridge::channel_fetch_command &&
                               right_key && call.contains("url");
  if (refuse_expected) {
    FUZZ_CHECK(*answers == 1, cmd);
    FUZZ_CHECK(!last->ok, cmd + " granted to a foreign page");
    for (const auto& r : backend->requests())
      FUZZ_CHECK(r.op == "eval", cmd + " from a foreign page made the desktop do " + r.op);
  }
  app->exit(0);
  backend->pump();
  app.reset();
  built = support::fail("");
  FUZZ_CHECK(*answers <= 1, cmd);
  if (right_key && call.is_object()) FUZZ_CHECK(*answers == 1, cmd + " was never answered");
  return 0;
}
