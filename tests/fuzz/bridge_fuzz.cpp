// The whole page-bridge path on the headless backend: bytes as a page message to the program.
// Input: one byte of flags, then the message body.
//   flags & 1  the call comes from the page of row (flags >> 3) of the table below (else from the
//              workspace's own page, with no origin reported, as older private halves send it)
//   flags & 2  the body goes as it is, with "$KEY" replaced by the call key and "$URL" / "$ORIGIN"
//              by the page's address and origin (else a body that is a JSON object gets the right
//              key and the page's address and origin put in)
//   flags & 4  the second window ("settings") instead of "main"
// Whether a page is the workspace's own is judged here without the program's origin rule: by a
// fixed table of (address, origin) pairs, each with its verdict, and for a raw body (which names an
// address and origin of its own) by rules that hold whatever the URL parser makes of the address.
// Checked, with a fresh program for every input:
//   - every call is answered at most once, and a call with the right key exactly once (by the
//     time the program has stopped);
//   - a foreign page is granted no "plugin:" command: the call is refused, and the desktop sees
//     no request from it. Foreign: every table row so marked (another site, port or scheme; an
//     address and an origin that disagree; the opaque origin "null" of a sandboxed frame, also at
//     the workspace's own address; an origin that is not a string; about:, data: and file:
//     pages); in a raw body, an origin member other than the workspace's own origin, an address
//     member that is missing or not a string, or an address in plain ASCII that does not start
//     with "http:" or does not name "localhost" and "3000";
//   - the workspace's own pages (the rows so marked) are granted "plugin:app|version" in the main
//     window, so a rule that refuses everything fails too;
//   - nothing crashes.
// The table is written for the front end of the test and fuzz builds, http://localhost:3000/.
// Commands that reach outside the process (the opener, notifications through D-Bus, the updater's
// network and installer) are left out unless the page must be refused: from a foreign page they
// run like every other (refused).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/backends/headless/headless_backend.hpp"
#include "framework/core/bridge.hpp"
#include "src/config/context.hpp"
#include "src/app/run.hpp"
#include "src/update/updater_plugin.hpp"
#include "support/json_args/json_text.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

constexpr std::string_view kFrontEnd = "http://localhost:3000/";
constexpr std::string_view kOwnOrigin = "http://localhost:3000";

// A page that calls: its address and reported origin (JSON values; the origin member is left out
// when it is kAbsent), and whether it is the workspace's own.
struct Page {
  nlohmann::json url;
  nlohmann::json origin;
  bool own;
};

const nlohmann::json kAbsent(nlohmann::json::value_t::discarded);

std::string text_of(const nlohmann::json& v) {
  if (v.is_discarded()) return {};
  return v.is_string() ? v.get<std::string>() : v.dump();
}

const std::vector<Page>& pages() {
  using nlohmann::json;
  static const std::vector<Page> table = {
      {"http://127.0.0.1:4000/evil", "http://127.0.0.1:4000", false},
      // the workspace's address in a sandboxed frame, whose origin is opaque
      {"http://localhost:3000/api/go/dashboard", "null", false},
      {"http://localhost:3000/", "null", false},
      {"http://localhost:3000/api/go/inbox", json(nullptr), false},  // not a string: taken as "null"
      {"http://localhost:3000/api/go/inbox", 3000, false},
      // the workspace's address with another origin
      {"http://localhost:3000/api/go/inbox", "http://127.0.0.1:3000", false},
      {"http://localhost:3000/api/go/inbox", "https://localhost:3000", false},
      {"http://localhost:3000/api/go/inbox", "http://localhost:3001", false},
      {"http://localhost:3000/api/go/inbox", "", false},
      // another address with the workspace's origin
      {"http://evil.example/", "http://localhost:3000", false},
      {"http://localhost:3001/", "http://localhost:3000", false},
      // other sites, ports, schemes, hosts that only look alike
      {"http://localhost:3001/", "http://localhost:3001", false},
      {"https://localhost:3000/", "https://localhost:3000", false},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000", false},
      {"http://localhost.evil.example:3000/", "http://localhost.evil.example:3000", false},
      {"http://localhost:3000@evil.example/", "http://evil.example", false},
      {"http://app.localhost/", "http://app.localhost", false},
      // pages without an address of their own
      {"about:blank", "null", false},
      {"about:srcdoc", "http://localhost:3000", false},
      {"data:text/html,hi", "null", false},
      {"file:///home/user/x.html", "null", false},
      {"", kAbsent, false},
      {42, kAbsent, false},
      // the workspace's own pages
      {"http://localhost:3000/api/go/inbox", kAbsent, true},
      {"http://localhost:3000/api/go/inbox", "http://localhost:3000", true},
      {"http://localhost:3000/", "http://localhost:3000", true},
      {"http://LOCALHOST:3000/x?y#z", "http://localhost:3000", true},
      {"http://user:secret@localhost:3000/", kAbsent, true},
  };
  return table;
}

// For a raw body: whether its address and origin members must be refused. Sound for any URL
// parser that keeps to the URL standard: the workspace's origin serialises as kOwnOrigin, and an
// address written in printable ASCII without "%" can only name host "localhost" and port 3000 of
// scheme "http" by spelling them (in any letter case, the port with leading zeros).
bool must_refuse(const nlohmann::json& call) {
  if (const auto o = call.find("origin"); o != call.end() && !(o->is_string() && o->get<std::string>() == kOwnOrigin))
    return true;
  const auto u = call.find("url");
  if (u == call.end() || !u->is_string()) return true;
  std::string url = u->get<std::string>();
  for (const char c : url)
    if (c < 0x21 || c > 0x7e || c == '%') return false;  // no simple reading: no verdict
  for (char& c : url) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return !url.starts_with("http:") || url.find("localhost") == std::string::npos || url.find("3000") == std::string::npos;
}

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
  // The workspace's own page as older private halves call from it, or a row of the table.
  static const Page own_page{std::string(kFrontEnd) + "api/go/dashboard", kAbsent, true};
  const Page& page = (data[0] & 1) != 0 ? pages()[(data[0] >> 3) % pages().size()] : own_page;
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
  FUZZ_CHECK(frontend == kFrontEnd, "the table of pages is written for another front end: " + frontend);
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

  std::string cmd;
  bool right_key = false;
  if (raw) {
    body = replace_all(std::move(body), "$KEY", key);
    body = replace_all(std::move(body), "$URL", text_of(page.url));
    body = replace_all(std::move(body), "$ORIGIN", text_of(page.origin));
  }
  // What the dispatcher will read: the command and whether the key is ours.
  const std::string readable = body.find("\\u") != std::string::npos ? support::json_text::replace_lone_surrogates(body) : body;
  nlohmann::json call = nlohmann::json::parse(readable, nullptr, /*allow_exceptions=*/false);
  if (call.is_object()) {
    if (!raw) {
      call["key"] = key;
      call["url"] = page.url;
      if (page.origin.is_discarded()) call.erase("origin");
      else call["origin"] = page.origin;
      body = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const auto k = call.find("key");
    right_key = k != call.end() && k->is_string() && k->get<std::string>() == key;
    if (auto c = call.find("cmd"); c != call.end() && c->is_string()) cmd = c->get<std::string>();
  }
  const bool is_plugin = cmd.starts_with("plugin:");
  const bool foreign = call.is_object() && (raw ? must_refuse(call) : !page.own);
  const bool refuse_expected = foreign && is_plugin && cmd != fw::bridge::channel_fetch_command && right_key;
  if (!refuse_expected) {
    for (const char* outside : {"plugin:opener|", "plugin:notification|", "plugin:updater|"})
      if (cmd.starts_with(outside)) return 0;
  }
  const bool grant_expected = !raw && page.own && label == "main" && cmd == "plugin:app|version";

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
  if (refuse_expected) {
    FUZZ_CHECK(*answers == 1, cmd);
    FUZZ_CHECK(!last->ok, cmd + " granted to a foreign page");
    for (const auto& r : backend->requests())
      FUZZ_CHECK(r.op == "eval", cmd + " from a foreign page made the desktop do " + r.op);
  }
  if (grant_expected) FUZZ_CHECK(*answers == 1 && last->ok, cmd + " refused to the workspace's own page: " + last->value.dump());
  app->exit(0);
  backend->pump();
  app.reset();
  built = support::fail("");
  FUZZ_CHECK(*answers <= 1, cmd);
  if (right_key && call.is_object()) FUZZ_CHECK(*answers == 1, cmd + " was never answered");
  return 0;
}
