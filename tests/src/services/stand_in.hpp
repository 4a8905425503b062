// A stand-in notification server (notification_server.py) on a private bus of its own, started by
// dbus-run-session with a configuration that activates nothing: a notification daemon installed on
// the machine must not answer in the stand-in's place. The bus and the stand-in end when the
// stand-in's input closes (on destruction).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/glib/owned.hpp"
#include "tests/common/temp_dir.hpp"

namespace velvix::testing {

class StandIn {
 public:
  StandIn(const TempDir& dir, std::vector<std::string> server_args = {}) {
    const std::string config = dir / "bus.conf";
    const std::string socket_dir = (dir.path() / "bus").string();
    std::filesystem::create_directory(socket_dir);
    FILE* file = std::fopen(config.c_str(), "w");
    std::fprintf(file,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>\n"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                 socket_dir.c_str());
    std::fclose(file);

    std::vector<std::string> args{"/usr/bin/dbus-run-session", "--config-file=" + config, "--", "/usr/bin/python3",
                                  std::string(VELVIX_SOURCE_DIR) + "/tests/src/services/notification_server.py"};
    args.insert(args.end(), server_args.begin(), server_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    support::glib::OutPtr<GError> error;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                  &input_, &output_, nullptr, error.out())) {
      ADD_FAILURE() << "could not start the stand-in: " << error->message;
      return;
    }
    // "ready <address>"
    std::string line;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    if (line.starts_with("ready ")) address_ = line.substr(6);
    else ADD_FAILURE() << "the stand-in did not start: '" << line << "'";
  }

  ~StandIn() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
    if (output_ >= 0) ::close(output_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::string address_;
};

// The stand-in's test controls ("Recorded", "EmitAction", …), called on a connection to its bus;
// a call that fails is a test failure.
inline constexpr const char* stand_in_control_name = "ai.korvane.velvix.test.NotificationServer";
inline constexpr const char* stand_in_object_path = "/org/freedesktop/Notifications";

inline support::glib::Variant stand_in_control(GDBusConnection* bus, const char* method, GVariant* parameters) {
  support::glib::OutPtr<GError> error;
  support::glib::Variant reply(g_dbus_connection_call_sync(bus, stand_in_control_name, stand_in_object_path,
                                                           stand_in_control_name, method, parameters, nullptr,
                                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) ADD_FAILURE() << method << ": " << error->message;
  return reply;
}

// What the stand-in recorded of the calls it answered; an empty object when it cannot be read.
inline nlohmann::json stand_in_record(GDBusConnection* bus) {
  const support::glib::Variant reply = stand_in_control(bus, "Recorded", nullptr);
  if (!reply) return nlohmann::json::object();
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return nlohmann::json::parse(text);
}

}  // namespace velvix::testing
