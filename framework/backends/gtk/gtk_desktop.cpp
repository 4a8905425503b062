/*
 * Answers questions about displays, pointer and session bus, reveals files, and keeps the state
 * that lets a window take the focus. Positions come from GDK in logical pixels and are multiplied
 * by a monitor's scale factor. Revealing files asks the file manager over the bus and falls back
 * to opening the folder when the bus or a good reply is missing. The focus state is two plain
 * variables without a lock.
 */
#include "framework/backends/gtk/gtk_desktop.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <utility>

#include "framework/backends/gtk/gtk_handles.hpp"

namespace fw::gtk {
namespace {

// The focus (main thread): the user action a UserActionTime holds, and the token handed over.
guint32 held_user_action_time = GDK_CURRENT_TIME;
// Holds one token at most: a newer one replaces a token nobody has taken.
std::string pending_activation_token;

std::int32_t scaled(int v, int scale) { return static_cast<std::int32_t>(v) * scale; }
// Clamps before the unsigned cast: -1 would otherwise wrap to 4294967295. A width of 1440 at scale
// 2 gives 2880.
std::uint32_t scaled_size(int v, int scale) { return static_cast<std::uint32_t>(v > 0 ? v : 0) * static_cast<std::uint32_t>(scale); }

std::string error_text(const glib::OutPtr<GError>& error, std::string_view fallback) {
  return error ? std::string(error->message) : std::string(fallback);
}

}  // namespace

bool on_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

Result<std::vector<Monitor>> monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return support::fail("no display");
  std::vector<Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    // Each monitor is scaled by its own factor, origin included: one at x = 1920 with scale 2 is
    // reported at 3840.
    const int scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle g{}, w{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    const char* model = gdk_monitor_get_model(m);
    Monitor mon;
    // Without a model the name comes from the index, so it depends on the order in which GDK lists
    // the monitors.
    mon.name = model ? model : "monitor-" + std::to_string(i);
    mon.position = {scaled(g.x, scale), scaled(g.y, scale)};
    mon.size = {scaled_size(g.width, scale), scaled_size(g.height, scale)};
    mon.work_position = {scaled(w.x, scale), scaled(w.y, scale)};
    mon.work_size = {scaled_size(w.width, scale), scaled_size(w.height, scale)};
    mon.scale_factor = scale;
    mon.primary = gdk_monitor_is_primary(m);
    out.push_back(std::move(mon));
  }
  return out;
}

Result<Position> cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return support::fail("no display");
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return support::fail("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  // The scale is that of the monitor under the pointer, or 1 when there is none: (700, 400) on a
  // scale 2 monitor becomes (1400, 800).
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return Position{scaled(x, scale), scaled(y, scale)};
}

namespace {

// Opens `folder` itself with its default handler: the fallback when no file manager answers.
Result<void> open_folder(const std::string& folder) {
  glib::OutPtr<GError> error;
  glib::Unique<char> folder_uri(g_filename_to_uri(folder.c_str(), nullptr, error.out()));
  if (!folder_uri) return support::fail(error_text(error, "cannot show " + folder));
  // `error` can be reused here because the conversion above succeeded and left it unset, as GLib
  // requires on entry.
  if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, error.out())) return {};
  return support::fail(error_text(error, "cannot open " + folder));
}

// Heap-allocated state of one pending D-Bus call; on_show_items() takes ownership and frees it on
// either outcome.
struct RevealCall {
  std::string folder;
  std::function<void(Result<void>)> done;
};

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  glib::OutPtr<GError> error;
  const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // An error reply, a timeout or an absent file manager all give a null reply and lead to the
  // folder instead.
  if (reply) return call->done({});
  call->done(open_folder(call->folder));
}

}  // namespace

// `done` runs once on each path, but before this function returns when an item has no URI or there
// is no bus, so callers must be ready for that.
void reveal_items(std::string folder, std::vector<std::string> items, std::function<void(Result<void>)> done) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& item : items) {
    glib::OutPtr<GError> error;
    glib::Unique<char> uri(g_filename_to_uri(item.c_str(), nullptr, error.out()));
    if (!uri) {
      // One bad item refuses the whole request; the unfinished builder has to be released by hand.
      g_variant_builder_clear(&uris);
      return done(support::fail(error_text(error, "cannot show " + item)));
    }
    g_variant_builder_add(&uris, "s", uri.get());
  }
  // The type is an array of strings followed by a single string; g_variant_new() ends the builder.
  GVariant* args = g_variant_new("(ass)", &uris, "");  // floating: the call takes it

  auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    glib::sink(args);  // dropped unsent
    return done(open_folder(folder));
  }
  // Asynchronous: a file manager that is slow to answer never holds up the window.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         5000, nullptr, &on_show_items, new RevealCall{std::move(folder), std::move(done)});
}

bool session_bus_present() {
  return static_cast<bool>(glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)));
}

bool status_notifier_host_present() {
  auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // The bus itself answers NameHasOwner, so asking does not start the watcher. The call blocks for
  // up to 1000 ms, and no reply counts as no host.
  const glib::Variant reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner",
                                                        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                        nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// --- the focus ---

UserActionTime::UserActionTime(guint32 time) : previous_(held_user_action_time) { held_user_action_time = time; }
// Restoring the previous value lets scopes nest: with 100 held, an inner 200 applies until it
// ends, then 100 is back. Instances must therefore end in reverse order.
UserActionTime::~UserActionTime() { held_user_action_time = previous_; }

guint32 user_action_time() {
  const guint32 time = gtk_get_current_event_time();
  // GDK_CURRENT_TIME from GTK means no event with a time is being delivered; only then does the
  // held time count.
  return time != GDK_CURRENT_TIME ? time : held_user_action_time;
}

void hand_over_activation_token(std::string token) { pending_activation_token = std::move(token); }

// Empties the slot as it reads, so a token is handed out only once.
std::string take_activation_token() { return std::exchange(pending_activation_token, {}); }

}  // namespace fw::gtk
