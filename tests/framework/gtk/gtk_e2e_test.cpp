// End-to-end tests of the GTK backend: a real application with WebKit pages served from loopback,
// observed through what a test plugin receives and what the pages report back over the bridge.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/backends/gtk/gtk_backend.hpp"
#include "framework/core/app.hpp"
#include "framework/core/builder.hpp"
#include "framework/plugins/builtin.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/runtime.hpp"

// The page server is spawned with this process's own environment, which posix_spawn takes as an
// explicit argument.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = fw::WindowEvent::Kind;

constexpr auto kWait = 30s;  // safety net only: every wait ends on an event

// --- a fixture page server ------------------------------------------------------------------------

class PageServer {
 public:
  // Starts the server and blocks until it has written its port as one line of text on its standard
  // output. No retry is needed afterwards: when the constructor returns with a port other than 0,
  // that line has been read.
  explicit PageServer(const std::string& folder) {
    // Its standard input stays open as long as this process lives: it ends the server even after
    // a crash here. Neither pipe leaks into other children (WebKit's processes).
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps exactly
    // these two pipe ends as its standard input and output, while the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string script = std::string(FW_GTK_E2E_DIR) + "/serve.py";
    std::vector<char*> argv{const_cast<char*>(FW_GTK_E2E_PYTHON), const_cast<char*>(script.c_str()),
                            const_cast<char*>(folder.c_str()), nullptr};
    if (posix_spawn(&pid_, FW_GTK_E2E_PYTHON, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends. If it kept out[1], the read loop below would never
    // see end of file when the child dies or was never started, and the constructor would hang.
    close(in[0]);
    close(out[1]);
    keep_alive_ = in[1];
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // With no line read, atoi gets an empty text and the port stays 0, which is how a failed start
    // shows.
    port_ = std::atoi(line.c_str());
  }
  ~PageServer() {
    // Closing the pipe gives the server end of file on its standard input; the signal then covers
    // a server that is busy, and waitpid reaps it so that no zombie stays behind.
    if (keep_alive_ >= 0) close(keep_alive_);
    // This guard matters beyond tidiness: kill with -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would close the same descriptor and signal the same process a second time.
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int keep_alive_ = -1;
  int port_ = 0;
};

// --- what the application saw, shared by the test plugin and the test ---------------------------

struct Echo {
  json args;
  // The full address of the calling frame with its query, not just scheme, host and port.
  std::string origin_url;
};

// Meeting point of the threads: the plugin writes here from wherever its commands and events run,
// and the test's driver thread waits. Reports, echoes and events are only ever appended, so a wait
// also succeeds for something that happened before it began. Only the held call is taken out
// again.
class Record {
 public:
  void report(std::string name, json value) { add([&] { reports_.emplace_back(std::move(name), std::move(value)); }); }
  void echo(Echo e) { add([&] { echoes_.push_back(std::move(e)); }); }
  void event(const std::string& label, const fw::WindowEvent& e) {
    add([&] {
      events_.emplace_back(label, e.kind);
      // The size and the address are kept in lists of their own because events_ stores just the
      // label and the kind. Neither list remembers which window the entry came from.
      if (e.kind == Kind::resized) sizes_.push_back(e.size);
      if (e.kind == Kind::page_loaded) loaded_.push_back(e.url);
    });
  }
  void hold(fw::Invoke invoke) { add([&] { held_ = std::move(invoke); }); }

  // Waits for the page's report `name`; null (and a failure) when none came.
  json wait_report(const std::string& name) {
    // The predicate fills this while the lock is held. The first report of that name wins, so a
    // page that reports twice under one name is seen with its earlier value.
    json found;
    const bool ok = wait([&] {
      for (const auto& [n, v] : reports_)
        if (n == name) {
          found = v;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(ok) << "no report `" << name << "` from the page";
    return found;
  }

  // Matches anywhere in the history, so it cannot tell a second event of the same kind from the
  // first one.
  bool wait_event(const std::string& label, Kind kind) {
    const bool ok = wait([&] {
      for (const auto& [l, k] : events_)
        if (l == label && k == kind) return true;
      return false;
    });
    EXPECT_TRUE(ok) << "no event " << static_cast<int>(kind) << " for window `" << label << "`";
    return ok;
  }

  bool wait_resized(fw::Size size) {
    const bool ok = wait([&] { return std::ranges::find(sizes_, size) != sizes_.end(); });
    EXPECT_TRUE(ok) << "no resized event with " << size.width << "x" << size.height;
    return ok;
  }

  // Returns a copy, since a reference would be read without the lock while new events may make the
  // vector grow.
  std::vector<std::string> loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
  }

  // Moves the call out, so a second wait needs a new hold. Unlike the other waits it adds no test
  // failure of its own on a timeout; the caller has to check for an empty result.
  std::optional<fw::Invoke> wait_held() {
    std::optional<fw::Invoke> out;
    if (wait([&] { return held_.has_value(); })) {
      // The wait has released the mutex by now, so it is taken again. In between, another hold
      // could replace the call but not remove it.
      std::lock_guard lock(mutex_);
      out = std::exchange(held_, std::nullopt);
    }
    return out;
  }

  std::vector<Echo> echoes() const {
    std::lock_guard lock(mutex_);
    return echoes_;
  }
  std::vector<std::pair<std::string, Kind>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Runs f under the lock and wakes the waiters after releasing it, so they do not wake only to
  // block on the mutex. f must not call another method of this class that locks, since the mutex
  // is not recursive.
  template <class F>
  void add(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    cv_.notify_all();
  }
  // Checks the predicate before sleeping and again after each wake-up, with the lock held, so
  // predicates read the members directly. On a timeout the result is the predicate's last answer.
  template <class P>
  bool wait(P&& done) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, done);
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> reports_;
  std::vector<Echo> echoes_;
  std::vector<std::pair<std::string, Kind>> events_;
  std::vector<fw::Size> sizes_;
  std::vector<std::string> loaded_;
  std::optional<fw::Invoke> held_;
};

// The "test" plugin: echo, report, fail, scriptlike, later (answered from a worker), hold
// (kept for the test to answer).
class TestPlugin final : public fw::Plugin {
 public:
  // Keeps a reference, so the record must outlive the application; the fixture owns it for the
  // whole test.
  explicit TestPlugin(Record& record) : record_(record) {}

  std::string_view name() const override { return "test"; }

  std::vector<std::string> init_scripts() const override {
    // The second script pushes without creating the array, so it relies on running after the
    // first. It also notes the type of the bridge object at that moment, which would be
    // "undefined" if the bridge were set up after the plugins' scripts.
    return {
        "window.__order = window.__order || []; window.__order.push('init-a');",
        "window.__order.push('init-b'); window.__bridgeAtInit = typeof window.__DESKTOP__;",
    };
  }

  void window_event(fw::Window& window, const fw::WindowEvent& event) override { record_.event(window.label(), event); }

  fw::CommandTable commands() override {
    using fw::CommandResult;
    return {
        fw::command("echo", [this](fw::Invoke& call) -> CommandResult {
          // Recorded before the answer is returned. Once a page reports that answer, the echo is
          // already in the record, and tests can read echoes() without waiting.
          record_.echo({call.args(), call.origin().url});
          return call.args();
        }),
        fw::command("report", [this](fw::Invoke& call) -> CommandResult {
          // Missing members become an empty name and a null value. The arguments must be a JSON
          // object, as value() throws for other types.
          record_.report(call.args().value("name", ""), call.args().value("value", json()));
          return nullptr;
        }),
        fw::command("fail", [](fw::Invoke& call) -> CommandResult { return support::fail(call.args().value("text", "")); }),
        fw::command("scriptlike",
                    [](fw::Invoke&) -> CommandResult { return json::array({kScriptLike[0], kScriptLike[1], kScriptLike[2]}); }),
        fw::async_command("later", [](fw::Invoke later) {
          // The call is copied into the task and so outlives this handler, which returns without
          // having answered.
          later.app().runtime().spawn([later]() mutable {
            std::this_thread::sleep_for(300ms);  // the answer comes late, from this worker
            // For the arguments {"value": 42} the page gets {"late": {"value": 42}, "main":
            // false}; the false shows that the answer was given off the main thread.
            later.resolve(json{{"late", later.args()}, {"main", later.app().on_main_thread()}});
          });
        }),
        fw::async_command("hold", [this](fw::Invoke call) { record_.hold(call); }),
    };
  }

  // Each text would break out of a different way of pasting an answer into script: a script
  // element, a single-quoted string and a double-quoted string. The last also ends in a backslash,
  // which would swallow a closing quote added without escaping. If one of them ran, window.pwned
  // would be set.
  static constexpr const char* kScriptLike[3] = {
      "</script><script>window.pwned=1</script>",
      "'); window.pwned=1; ('",
      "\"); window.pwned=1; (\"\\",
  };

 private:
  Record& record_;
};

// --- the application under test -----------------------------------------------------------------

fw::Grant local_grant() {
  fw::Grant g;
  g.context = fw::CallOrigin::Kind::local;
  // Only the window labelled "main" may call the commands, so a page that needs the bridge has to
  // be opened under that label.
  g.windows = {"main"};
  return g;
}

class GtkE2E : public ::testing::Test {
 protected:
  static std::string pages() { return std::string(FW_GTK_E2E_DIR) + "/pages"; }

  fw::WindowConfig window(const std::string& label, const std::string& url) {
    fw::WindowConfig w;
    w.label = label;
    w.url = url;
    w.title = "e2e " + label;
    w.width = 640;
    w.height = 480;
    return w;
  }

  fw::Context context(std::vector<fw::WindowConfig> windows) {
    fw::Context c;
    c.identifier = "dev.framework.e2e";
    c.product_name = "e2e";
    c.frontend_url = server_.origin() + "/";
    c.windows = std::move(windows);
    // A command added to the test plugin must be listed here too, or calls to it are refused with
    // "not allowed by ACL".
    for (const char* cmd : {"echo", "report", "fail", "scriptlike", "later", "hold"})
      c.acl.allowed[std::string("plugin:test|") + cmd] = {local_grant()};
    c.acl.allowed["plugin:webview|internal_toggle_devtools"] = {local_grant()};
    return c;
  }

  // Builds and runs the application; `script` runs on a thread of its own once the configured
  // windows exist, then the application is asked to exit with `end_code`. Returns run()'s status.
  int run(fw::Context ctx, std::function<void(fw::App&)> script, int end_code = 0) {
    std::thread driver;
    fw::Builder builder = fw::plugins::default_builder(fw::gtk::make_backend());
    builder.plugin(std::make_unique<TestPlugin>(record_)).setup([&](fw::App& app) -> support::Result<void> {
      driver = std::thread([&script, app, end_code]() mutable {
        script(app);
        app.exit(end_code);
      });
      return {};
    });
    auto built = std::move(builder).build(std::move(ctx));
    if (!built) {
      ADD_FAILURE() << built.error().text;
      return -1;
    }
    auto status = built->run();
    if (driver.joinable()) driver.join();
    if (!status) {
      ADD_FAILURE() << status.error().text;
      return -1;
    }
    return *status;
  }

  // Runs `f` on the main thread and returns its result (nullopt when the loop no longer runs).
  template <class F>
  static auto on_main(fw::App& app, F f) -> std::optional<decltype(f())> {
    // Shared with the posted function, so that if this side gives up waiting, a late run still has
    // a valid promise to fill.
    auto done = std::make_shared<std::promise<decltype(f())>>();
    auto result = done->get_future();
    app.run_on_main([done, f]() mutable { done->set_value(f()); });
    // Blocks the caller, so it belongs on the driver thread; the main thread has to stay free to
    // run f.
    if (result.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  // Asks the main thread until `pred` holds; false when it never did.
  template <class F>
  static bool poll_main(fw::App& app, F pred) {
    // Checked only between rounds: a round that begins just before the 30 seconds are over can
    // itself wait up to 30 more in on_main.
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      // No answer from the main thread counts as "not yet". The predicate is copied for each
      // round, so changes it makes to its own captures do not carry over.
      if (on_main(app, pred).value_or(false)) return true;
      // Sleeps on the calling thread, which leaves the main loop free to make progress between
      // questions.
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string page(const std::string& query) { return "checks.html?" + query; }

  PageServer server_{pages()};
  Record record_;
};

TEST_F(GtkE2E, BridgeRoundTripCarriesJsonBothWays) {
  const int status = run(context({window("main", page("case=roundtrip"))}), [&](fw::App&) {
    const json got = record_.wait_report("roundtrip");
    // Must match what the page sends for this case. It covers a fraction, non-ASCII text, quotes,
    // a backslash, null and an empty object, which are the values an encoding mistake would
    // change.
    const json sent = {{"n", 1.5}, {"s", "héllo \"world\" \\ ✓"}, {"list", {1, nullptr, true}}, {"nested", {{"a", json::object()}}}};
    ASSERT_EQ(record_.echoes().size(), 1u);
    EXPECT_EQ(record_.echoes()[0].args, sent);
    EXPECT_EQ(record_.echoes()[0].origin_url, server_.origin() + "/checks.html?case=roundtrip");
    EXPECT_EQ(got, (json{{"ok", true}, {"value", sent}}));
  });
  EXPECT_EQ(status, 0);
}

TEST_F(GtkE2E, ErrorAnswerRejectsWithItsExactText) {
  run(context({window("main", page("case=error"))}), [&](fw::App&) {
    // The page reports the type of what it was rejected with, so this pins a plain string and not
    // an Error object.
    EXPECT_EQ(record_.wait_report("error"),
              (json{{"ok", false}, {"error", "boom: \"quoted\" <b>tag</b> ✓"}, {"type", "string"}}));
  });
}

TEST_F(GtkE2E, ScriptLikeResultIsDeliveredAsDataNotRun) {
  run(context({window("main", page("case=scriptlike"))}), [&](fw::App&) {
    const json r = record_.wait_report("scriptlike");
    const json expected = json::array({TestPlugin::kScriptLike[0], TestPlugin::kScriptLike[1], TestPlugin::kScriptLike[2]});
    EXPECT_EQ(r["got"], (json{{"ok", true}, {"value", expected}}));
    // Comparing the texts alone would not show that nothing ran; the variable they try to set must
    // still be missing.
    EXPECT_EQ(r["pwned"], "undefined");
  });
}

TEST_F(GtkE2E, AnswerFromWorkerThreadAfterDelayArrives) {
  run(context({window("main", page("case=later"))}), [&](fw::App&) {
    EXPECT_EQ(record_.wait_report("later"), (json{{"ok", true}, {"value", {{"late", {{"value", 42}}}, {"main", false}}}}));
  });
}

TEST_F(GtkE2E, SubFramesCallWithTheirOwnAddressAndCrossOriginIsRefused) {
  // The same pages on a second port: the host is equal, but a different port makes a different
  // origin.
  PageServer other(pages());
  ASSERT_NE(other.port(), 0);
  run(context({window("main", page("case=frames&other=" + std::to_string(other.port())))}), [&](fw::App&) {
    const json r = record_.wait_report("frames");
    // Same origin: allowed, and the call carries the sub-frame's own address.
    EXPECT_EQ(r["same"]["ok"], true);
    EXPECT_EQ(r["same"]["topTitle"], "checks");
    // Another origin: cannot reach the top document, and the bridge refuses it.
    EXPECT_EQ(r["cross"]["ok"], false);
    EXPECT_EQ(r["cross"]["error"], "Command plugin:test|echo not allowed by ACL");
    EXPECT_EQ(r["cross"]["topError"], "SecurityError");
    // Sandboxed at the page's own address: opaque origin, refused; with allow-same-origin it is
    // the page's origin again and the address decides.
    EXPECT_EQ(r["sandboxed"]["ok"], false);
    EXPECT_EQ(r["sandboxed"]["error"], "Command plugin:test|echo not allowed by ACL");
    EXPECT_EQ(r["sandboxed"]["topError"], "SecurityError");
    EXPECT_EQ(r["sandboxedSame"]["ok"], true);
    // Comparing the whole map also proves that the refused frames never reached the command: had
    // "cross" or "sandboxed" been echoed, it would appear as an extra key.
    std::map<std::string, std::string> echoed;  // from -> the caller's address
    for (const auto& e : record_.echoes()) echoed[e.args.value("from", "")] = e.origin_url;
    EXPECT_EQ(echoed, (std::map<std::string, std::string>{
                          {"same", server_.origin() + "/frame.html?name=same"},
                          {"sandboxedSame", server_.origin() + "/frame.html?name=sandboxedSame"}}));
  });
}

TEST_F(GtkE2E, CallsStillSettleAfterDocumentOpenReplacesAFrame) {
  run(context({window("main", page("case=reopen"))}), [&](fw::App&) {
    const json r = record_.wait_report("reopen");
    // The whole report is printed on failure, since a rejected call carries its reason there.
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["value"], (json{{"from", "reopened"}}));
  });
}

TEST_F(GtkE2E, AnswerToDestroyedWebViewIsNoOp) {
  // A second window keeps the application running once "main" is gone.
  const int status = run(context({window("main", page("case=hold")), window("keeper", page("case=idle"))}),
                         [&](fw::App& app) {
    std::optional<fw::Invoke> held = record_.wait_held();
    ASSERT_TRUE(held);
    ASSERT_TRUE(on_main(app, [app]() { return fw::Window(app, "main").destroy().has_value(); }).value_or(false));
    // The answer must come after the window is really gone, or the test would exercise an ordinary
    // delivery.
    ASSERT_TRUE(record_.wait_event("main", Kind::destroyed));
    // Answers from a thread that is neither the main one nor the driver. Joining at once makes the
    // reference capture valid and puts the answer before the check posted below.
    std::thread([&held] { held->resolve(json("too late")); }).join();
    held.reset();
    // Posted after the answer: once it has run, the answer has been handled on the main thread.
    EXPECT_EQ(on_main(app, [app] { return app.window_labels(); }), std::vector<std::string>{"keeper"});
    // The window is forgotten: every operation on it says so.
    auto errors = on_main(app, [app] {
      // A handle is made from the label alone, even for a window that is gone; the error comes
      // from each operation.
      fw::Window w(app, "main");
      std::vector<std::string> out;
      auto text = [&](const auto& r) { out.push_back(r ? "ok" : r.error().text); };
      text(w.show());
      text(w.info());
      text(w.navigate("about:blank"));
      text(w.eval("1"));
      text(w.url());
      text(w.set_devtools_open(true));
      text(w.close());
      text(w.destroy());
      return out;
    });
    ASSERT_TRUE(errors);
    // One text for each of the eight operations above, so the count changes with that list.
    EXPECT_EQ(*errors, std::vector<std::string>(8, "window `main` not found"));
  }, 5);
  EXPECT_EQ(status, 5);
}

TEST_F(GtkE2E, InitScriptsRunInOrderBeforeThePageWhichCannotSeeTheNativeHandler) {
  run(context({window("main", page("case=order"))}), [&](fw::App&) {
    EXPECT_EQ(record_.wait_report("order"), (json{{"order", {"init-a", "init-b", "page"}},
                                                  {"bridge", "object"},
                                                  {"page", "object"},
                                                  {"handler", "undefined"}}));
  });
}

TEST_F(GtkE2E, UserAgentAndInnerSizeApply) {
  fw::WindowConfig w = window("main", page("case=env"));
  w.user_agent = "VelvixE2E/1.0 (whole text)";
  w.width = 700;
  w.height = 450;
  run(context({w}), [&](fw::App& app) {
    EXPECT_EQ(record_.wait_report("env"), (json{{"ua", "VelvixE2E/1.0 (whole text)"}, {"width", 700}, {"height", 450}}));
    auto info = on_main(app, [app] { return app.get_window("main")->info(); });
    // Two layers to check: the optional is empty if the main thread did not answer, and the result
    // inside it holds an error if the window could not be queried.
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((*info)->inner_size, (fw::Size{700, 450}));
    EXPECT_EQ((*info)->title, "e2e main");
    // The page reports before its load has finished: wait for the load event itself.
    ASSERT_TRUE(record_.wait_event("main", Kind::page_loaded));
    EXPECT_EQ(record_.loaded(), std::vector<std::string>{server_.origin() + "/checks.html?case=env"});
    // A new inner size is the web view's, reported back by a resized event.
    ASSERT_TRUE(on_main(app, [app] { return app.get_window("main")->set_size({500, 320}).has_value(); }).value_or(false));
    // Waiting for the event first matters, because set_size succeeding does not mean that the new
    // size is already in effect.
    EXPECT_TRUE(record_.wait_resized({500, 320}));
    auto resized = on_main(app, [app] { return app.get_window("main")->info(); });
    ASSERT_TRUE(resized && *resized);
    EXPECT_EQ((*resized)->inner_size, (fw::Size{500, 320}));
  });
}

TEST_F(GtkE2E, ClosingTheLastWindowEndsRunWithZero) {
  const int status = run(context({window("main", page("case=idle"))}), [&](fw::App& app) {
    ASSERT_TRUE(record_.wait_event("main", Kind::page_loaded));
    // Uses close, which announces itself with close_requested before the window goes.
    EXPECT_TRUE(on_main(app, [app] { return app.get_window("main")->close().has_value(); }).value_or(false));
    ASSERT_TRUE(record_.wait_event("main", Kind::destroyed));
    std::vector<Kind> closing;
    // Other kinds, such as page loads and resizes, are left out. Comparing the exact list then
    // checks both the order and that each of the two came once.
    for (const auto& [label, kind] : record_.events())
      if (kind == Kind::close_requested || kind == Kind::destroyed) closing.push_back(kind);
    EXPECT_EQ(closing, (std::vector<Kind>{Kind::close_requested, Kind::destroyed}));
  }, 7);  // ignored: the application is already exiting
  EXPECT_EQ(status, 0);
}

TEST_F(GtkE2E, CtrlShiftIToggleTheDeveloperTools) {
  fw::WindowConfig w = window("main", page("case=idle"));
  w.devtools = true;
  run(context({w}), [&](fw::App& app) {
    ASSERT_TRUE(record_.wait_event("main", Kind::page_loaded));
    // xdotool sends the keys to whichever window has the input focus, so the test waits for the
    // focused event before pressing them.
    ASSERT_TRUE(on_main(app, [app] { return app.get_window("main")->set_focus().has_value(); }).value_or(false));
    ASSERT_TRUE(record_.wait_event("main", Kind::focused));
    auto devtools = [app]() mutable { return app.get_window("main")->devtools_open().value_or(false); };
    // The fallback is true so that a main thread that does not answer fails the check and is not
    // taken for closed tools.
    ASSERT_FALSE(on_main(app, devtools).value_or(true));
    ASSERT_EQ(std::system("xdotool key ctrl+shift+i"), 0);
    // A zero exit status only says that the keys were sent. The tools open and close later and the
    // record has no event for that, hence the polling.
    EXPECT_TRUE(poll_main(app, devtools));
    ASSERT_EQ(std::system("xdotool key ctrl+shift+i"), 0);
    EXPECT_TRUE(poll_main(app, [devtools]() mutable { return !devtools(); }));
  });
}

}  // namespace
