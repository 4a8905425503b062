// The page script, run in JavaScriptCore (the engine of the app's web views) with a stand-in for
// the bridge's window.__DESKTOP__ that records every call.
#include <jsc/jsc.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "src/services/notification_script.hpp"
#include "support/glib/owned.hpp"

namespace {

using nlohmann::json;
namespace glib = support::glib;

// A fresh global object: `window` is the global, __DESKTOP__.invoke records {cmd, args} in `calls`
// and answers request_permission with `permissionAnswer`, notify with null (or a rejection when
// `notifyFails` is set).
constexpr const char* bridge = R"(
  var window = globalThis;
  var calls = [];
  var permissionAnswer = "granted";
  var notifyFails = false;
  window.__DESKTOP__ = Object.freeze({
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === "plugin:notification|request_permission") return Promise.resolve(permissionAnswer);
      if (notifyFails) return Promise.reject("invalid args `options` for command `notify`: unknown every kind 'fortnight'");
      return Promise.resolve(null);
    },
  });
)";

// Owns one script context. Globals such as `calls` and the current permission last from one run()
// to the next within a Page, and are not shared between Pages, so tests cannot disturb each other.
class Page {
 public:
  // The bridge has to be in place before the script is loaded, because the script defines nothing
  // without it. Both results are dropped here, so an exception during loading surfaces only
  // through the checks that follow.
  explicit Page(bool with_bridge = true) {
    if (with_bridge) run(bridge);
    run(std::string(velvix::services::notification_script));
  }

  // The value of `code` as JSON, or "throws: <message>".
  json run(const std::string& code) {
    const auto value = glib::Object<JSCValue>::adopt(
        jsc_context_evaluate(context_.get(), code.c_str(), static_cast<gssize>(code.size())));
    // The exception stays set on the context until it is cleared, and would be reported again by
    // the next run(). It is borrowed from the context, so its message is copied out before the
    // clearing.
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      json out = std::string("throws: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_.get());
      return out;
    }
    // undefined has no JSON form, so it is answered before the conversion. A script string
    // "undefined" gives the same result.
    if (jsc_value_is_undefined(value.get())) return "undefined";
    const glib::Unique<char> text(jsc_value_to_json(value.get(), 0));
    return json::parse(text.get());
  }

 private:
  // Initialised before the constructor's body runs, which is why run() can already be used there.
  const glib::Object<JSCContext> context_ = glib::Object<JSCContext>::adopt(jsc_context_new());
};

TEST(NotificationScript, PermissionIsDeniedAfterLoad) {
  Page page;
  EXPECT_EQ(page.run("Notification.permission"), "denied");
  // Yields "function" only if both names refer to the same object; otherwise the result is false.
  EXPECT_EQ(page.run("window.Notification === Notification && typeof Notification"), "function");
  EXPECT_EQ(page.run("calls.length"), 0);  // settled without asking the app
}

TEST(NotificationScript, ConstructingNotifies) {
  Page page;
  EXPECT_EQ(page.run(R"(new Notification("Hi"); calls)"),
            json::parse(R"([{"cmd": "plugin:notification|notify", "args": {"options": {"title": "Hi"}}}])"));
  // without new, and with options
  EXPECT_EQ(page.run(R"(calls = []; String(Notification("A", {body: "B", tag: "t"})) + " " + JSON.stringify(calls))"),
            R"(undefined [{"cmd":"plugin:notification|notify","args":{"options":{"body":"B","tag":"t","title":"A"}}}])");
  // In JavaScript a default parameter replaces undefined but not null, so null options are a case
  // of their own.
  EXPECT_EQ(page.run(R"(calls = []; new Notification("N", null); calls[0].args)"),
            json::parse(R"({"options": {"title": "N"}})"));
}

// The title is written into the caller's own object, which is then frozen, not into a copy.
TEST(NotificationScript, OptionsAreFrozenWithTheTitle) {
  Page page;
  EXPECT_EQ(page.run(R"(var o = {body: "B"}; new Notification("T", o); [Object.isFrozen(o), o.title, o.body])"),
            json::parse(R"([true, "T", "B"])"));
}

TEST(NotificationScript, TheObjectHasNoneOfTheUsualMembers) {
  Page page;
  EXPECT_EQ(page.run(R"(var n = new Notification("x"); [typeof n.close, typeof n.onclick, n instanceof Notification])"),
            json::parse(R"(["undefined", "undefined", true])"));
}

TEST(NotificationScript, ARefusedRecordDoesNotThrowInThePage) {
  Page page;
  // The bridge rejects its promise, so "ok" shows that the constructor itself does not throw. The
  // count below shows that the call was made once and not repeated.
  EXPECT_EQ(page.run(R"(notifyFails = true; new Notification("x", {schedule: {every: {interval: "fortnight"}}}); "ok")"),
            "ok");
  EXPECT_EQ(page.run("calls.length"), 1);
}

TEST(NotificationScript, PermissionIsReadOnly) {
  Page page;
  // Outside strict mode, writing to a plain read-only property is silently ignored. The error must
  // therefore come in both modes, which the next check repeats under "use strict".
  EXPECT_EQ(page.run(R"(try { Notification.permission = "granted"; "no error" } catch (e) { e instanceof Error && e.message })"),
            "Readonly property");
  EXPECT_EQ(page.run(R"((() => { "use strict"; try { Notification.permission = "granted"; } catch (e) { return e.message; } })())"),
            "Readonly property");
  EXPECT_EQ(page.run("Notification.permission"), "denied");
}

TEST(NotificationScript, RequestPermissionMapsTheAnswer) {
  const std::pair<const char*, const char*> rows[] = {
      {"granted", "granted"},
      {"denied", "denied"},
      {"prompt", "default"},
      {"prompt-with-rationale", "default"},
  };
  for (const auto& [answer, permission] : rows) {
    SCOPED_TRACE(answer);
    // A new Page per row, since a granted permission would otherwise carry over into the next one.
    Page page;
    // The answer is parked in a global for a later run() to read; it would still be null if the
    // promise had not settled. The promise yields the bridge's answer unchanged, while
    // Notification.permission maps both prompt answers to "default".
    page.run(std::string("permissionAnswer = \"") + answer + "\"; var resolved = null;"
             "Notification.requestPermission().then((a) => { resolved = a; });");
    // The promise settles once the evaluation has returned (the engine runs its jobs then).
    EXPECT_EQ(page.run("resolved"), answer);
    EXPECT_EQ(page.run("Notification.permission"), permission);
    EXPECT_EQ(page.run("calls"),
              json::parse(R"([{"cmd": "plugin:notification|request_permission", "args": {}}])"));
  }
}

// The bare engine has no Notification of its own, so "undefined" shows that the script added none.
TEST(NotificationScript, WithoutTheBridgeThePageKeepsItsOwn) {
  Page page(false);
  EXPECT_EQ(page.run("typeof Notification"), "undefined");
}

}  // namespace
