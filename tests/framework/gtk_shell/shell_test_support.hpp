// What the shell components' tests share: a host that records what the components report, a
// wait that runs the GTK loop until something has happened, and helper processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "framework/core/backend.hpp"
#include "support/glib/owned.hpp"

namespace shell_test {

using namespace std::chrono_literals;

// Safety net only: every wait ends on an event.
constexpr auto kWait = 20s;

struct RecordingHost final : fw::BackendHost {
  struct TrayEventSeen {
    std::string tray;
    fw::TrayEvent event;
  };
  struct HotKeySeen {
    std::uint32_t id;
    fw::HotKeyState state;
    friend bool operator==(const HotKeySeen&, const HotKeySeen&) = default;
  };

  std::vector<std::string> menu;
  std::vector<std::pair<std::string, std::string>> tray_menu;
  std::vector<TrayEventSeen> tray;
  std::vector<HotKeySeen> hotkeys;
  std::vector<int> exits;
  std::vector<std::string> hides;

  void window_event(const std::string&, const fw::WindowEvent&) override {}
  void page_message(fw::PageMessage) override {}
  void menu_event(const std::string& id) override { menu.push_back(id); }
  void tray_menu_event(const std::string& t, const std::string& id) override { tray_menu.emplace_back(t, id); }
  void tray_event(const std::string& t, const fw::TrayEvent& e) override { tray.push_back({t, e}); }
  void hotkey_event(std::uint32_t id, fw::HotKeyState s) override { hotkeys.push_back({id, s}); }
  void exit_requested(int code) override { exits.push_back(code); }
  void hide_requested(const std::string& label) override { hides.push_back(label); }
};

// Runs the GTK loop until `done` holds or the safety net runs out; returns `done()`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kWait) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return gboolean(G_SOURCE_REMOVE);
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// A helper program running beside the test; its standard output is collected.
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv) : name_(argv.at(0)) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    support::glib::OutPtr<GError> error;
    process_ = support::glib::Object<GSubprocess>::adopt(
        g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out()));
    if (!process_) {
      ADD_FAILURE() << "cannot start " << name_ << ": " << error->message;
      return;
    }
    g_subprocess_communicate_utf8_async(process_.get(), nullptr, nullptr, &Program::on_done, &outcome_);
  }
  ~Program() {
    if (!process_) return;
    if (!outcome_.done) g_subprocess_force_exit(process_.get());
    wait_until([&] { return outcome_.done; });
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the GTK loop until the program ends; its output when it ended successfully.
  std::optional<std::string> finish() {
    if (!process_) return std::nullopt;
    if (!wait_until([&] { return outcome_.done; }, 40s)) {
      ADD_FAILURE() << name_ << " did not end";
      return std::nullopt;
    }
    if (!outcome_.ok) {
      ADD_FAILURE() << name_ << " failed; output: " << outcome_.out;
      return std::nullopt;
    }
    return outcome_.out;
  }

 private:
  struct Outcome {
    bool done = false;
    bool ok = false;
    std::string out;
  };
  static void on_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto& o = *static_cast<Outcome*>(data);
    support::glib::OutPtr<char> out;
    auto* p = G_SUBPROCESS(source);
    o.ok = g_subprocess_communicate_utf8_finish(p, result, out.out(), nullptr, nullptr) && g_subprocess_get_successful(p);
    if (out) o.out = out.get();
    o.done = true;
  }

  std::string name_;
  support::glib::Object<GSubprocess> process_;
  Outcome outcome_;
};

inline std::optional<std::string> run_program(const std::vector<std::string>& argv) {
  return Program(argv).finish();
}

// Runs the loop until `name` has an owner on the session bus (appears = true) or none (false).
inline bool wait_for_bus_name(const std::string& name, bool appears) {
  struct Seen {
    bool known = false;
    bool owned = false;
  } seen;
  const guint watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        *static_cast<Seen*>(data) = {true, true};
      },
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<Seen*>(data) = {true, false}; }, &seen,
      nullptr);
  const bool ok = wait_until([&] { return seen.known && seen.owned == appears; });
  g_bus_unwatch_name(watch);
  return ok;
}

// `xdotool key <chords...>`.
inline bool press_keys(const std::vector<std::string>& chords) {
  std::vector<std::string> argv{FW_GTK_SHELL_XDOTOOL, "key", "--delay", "20"};
  argv.insert(argv.end(), chords.begin(), chords.end());
  return run_program(argv).has_value();
}

}  // namespace shell_test
