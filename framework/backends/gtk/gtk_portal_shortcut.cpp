#include "framework/backends/gtk/gtk_portal_shortcut.hpp"

#include <cstdint>
#include <functional>
#include <utility>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/backends/gtk/gtk_desktop.hpp"

namespace fw::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* missing = "global shortcuts need an X11 display or the desktop's GlobalShortcuts portal";

// Counts for the whole process, so two shortcuts on the same connection cannot end up with the
// same request path.
std::uint64_t next_token = 0;  // main thread

std::string new_token() { return "fw_shortcut_" + std::to_string(++next_token); }

// The path of the Request object the portal makes for a call with `token` as its handle_token.
std::string request_path(GDBusConnection* connection, const std::string& token) {
  // A connection that is not a message bus client has no unique name, and a std::string must not
  // be built from null. With the name ":1.42" and the token "fw_shortcut_3" the result is
  // "/org/freedesktop/portal/desktop/request/1_42/fw_shortcut_3".
  std::string sender = g_dbus_connection_get_unique_name(connection) ? g_dbus_connection_get_unique_name(connection) : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(portal_path) + "/request/" + sender + "/" + token;
}

// The listed errors all mean that no portal, or none with this interface, is there to answer, so
// they share one message. Other errors keep their own text.
std::string call_error_text(GError* error) {
  if (!error) return missing;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
    return missing;
  // Removes the D-Bus error name that GLib puts in front of a remote message, which leaves only
  // the readable part.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// Called for non-zero codes only. 1 means that the user cancelled; any other value gets the
// general text.
std::string response_text(guint32 response) {
  return response == 1 ? "the global shortcut was declined on the desktop" : "the desktop refused the global shortcut";
}

}  // namespace

std::string portal_trigger(const HotKey& hotkey) {
  std::string key;
  // Relies on the codes of letters and of digits being contiguous: key_a + 15 gives "p", digit0 +
  // 4 gives "4". Any other key returns an empty string, which bind() treats as unsupported.
  if (hotkey.key >= codes::key_a && hotkey.key < codes::key_a + 26) key = std::string(1, char('a' + (hotkey.key - codes::key_a)));
  else if (hotkey.key >= codes::digit0 && hotkey.key < codes::digit0 + 10) key = std::string(1, char('0' + (hotkey.key - codes::digit0)));
  else return {};
  std::string out;
  if (hotkey.mods & modifiers::control) out += "CTRL+";
  if (hotkey.mods & modifiers::alt) out += "ALT+";
  if (hotkey.mods & modifiers::shift) out += "SHIFT+";
  // Super and Meta share one name, which is added once even when both are set. Control, Meta and
  // the digit 4 give "CTRL+LOGO+4".
  if (hotkey.mods & (modifiers::super | modifiers::meta)) out += "LOGO+";
  return out + key;
}

// Has to stay at one address for its whole life, because GLib callbacks and the stored
// continuations keep `this`. That is why it lives on the heap behind a unique_ptr.
struct PortalShortcut::State {
  State(GDBusConnection* c, const HotKey& h, std::string d, BackendHost& b)
      : connection(glib::Object<GDBusConnection>::ref(c)),
        hotkey(h),
        description(std::move(d)),
        host(b),
        shortcut_id("hotkey-" + std::to_string(h.id)),
        cancellable(glib::Object<GCancellable>::adopt(g_cancellable_new())) {}

  // Cancelling comes with a promise kept in called(): a call still pending finishes later with a
  // cancelled error, and that path does not touch this object.
  ~State() {
    g_cancellable_cancel(cancellable.get());
    unsubscribe(response_subscription);
    unsubscribe(activated_subscription);
    unsubscribe(deactivated_subscription);
    unsubscribe(closed_subscription);
    if (!session.empty()) {
      // Sent now, not when the loop next runs: the program may be on its way out.
      g_dbus_connection_call(connection.get(), portal_name, session.c_str(), "org.freedesktop.portal.Session", "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
    }
  }

  glib::Object<GDBusConnection> connection;
  HotKey hotkey;
  std::string description;
  // Must outlive the shortcut, since signals and late failures are reported to it.
  BackendHost& host;
  std::string shortcut_id;
  glib::Object<GCancellable> cancellable;
  std::string session;  // the session's object path, once the portal made it
  // `down` is true between a reported press and its release. `bound` and `failed` exclude each
  // other.
  bool bound = false, failed = false, down = false;
  guint response_subscription = 0, activated_subscription = 0, deactivated_subscription = 0, closed_subscription = 0;
  std::function<void(guint32, GVariant*)> on_response;  // the request waiting for its Response

  // Zeroes the id as it unsubscribes, so calling it twice, or for a subscription never made, does
  // nothing.
  void unsubscribe(guint& id) {
    if (id != 0) g_dbus_connection_signal_unsubscribe(connection.get(), std::exchange(id, 0));
  }

  // Dropping the Response subscription also keeps a late answer from setting `bound` again after
  // the failure was reported.
  void fail(const std::string& text) {
    if (failed) return;
    failed = true;
    bound = false;
    unsubscribe(response_subscription);
    host.hotkey_failed(hotkey.id, text);
  }

  // A portal method that answers with a Request: `then` gets its Response.
  void request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(guint32, GVariant*)> then) {
    // There is one slot for the subscription and one for the continuation, so only one request can
    // wait at a time; a new one replaces the old.
    unsubscribe(response_subscription);
    on_response = std::move(then);
    // Listening before asking: the Response may come right behind the reply.
    const std::string path = request_path(connection.get(), token);
    response_subscription = g_dbus_connection_signal_subscribe(
        connection.get(), portal_name, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::response,
        this, nullptr);
    // The reply only confirms that the request was accepted. The actual result comes through the
    // signal subscribed to above.
    g_dbus_connection_call(connection.get(), portal_name, portal_path, shortcuts_interface, method, parameters,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &State::called, this);
  }

  // GLib runs this even after State was destroyed, so `data` is cast only once a cancelled call
  // has been ruled out.
  static void called(GObject* source, GAsyncResult* result, gpointer data) {
    glib::OutPtr<GError> error;
    const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (reply) return;  // the Response follows
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `data` has gone
    static_cast<State*>(data)->fail(call_error_text(error.get()));
  }

  static void response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    auto& self = *static_cast<State*>(data);
    // g_variant_get needs exactly this type. A signal of another shape is ignored and the request
    // keeps waiting.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    self.unsubscribe(self.response_subscription);
    guint32 code = 2;
    glib::OutPtr<GVariant> results;
    g_variant_get(parameters, "(u@a{sv})", &code, results.out());
    // Moved out before it is called, because the continuation of CreateSession calls request()
    // again, which assigns on_response and would destroy the function while it runs.
    auto then = std::exchange(self.on_response, nullptr);
    if (code != 0) return self.fail(response_text(code));
    if (then) then(code, results.get());
  }

  void create_session() {
    // This token names the Request object, so the same string must go to request(), which computes
    // the path to listen on. The session gets a second token of its own.
    const std::string token = new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(new_token().c_str()));
    request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](guint32, GVariant* results) {
      // Borrowed from `results` and valid only during this callback; the assignment to `session`
      // copies it.
      const gchar* handle = nullptr;
      // The handle is accepted as a string or as an object path, since a lookup with the wrong
      // type simply finds nothing.
      if (!g_variant_lookup(results, "session_handle", "&s", &handle) &&
          !g_variant_lookup(results, "session_handle", "&o", &handle))
        return fail("the desktop's GlobalShortcuts portal made no session");
      // A plain string may hold anything, while `session` is later used as a D-Bus object path,
      // where GLib requires valid syntax.
      if (!g_variant_is_object_path(handle)) return fail("the desktop's GlobalShortcuts portal made no session");
      session = handle;
      // Subscribing comes before binding so that no signal of the session is missed in between.
      listen_to_session();
      bind_shortcut();
    });
  }

  void listen_to_session() {
    // Activated and Deactivated come from the portal's own object, not from the session's, so the
    // path cannot tell sessions apart. key() compares the session and the shortcut id instead.
    activated_subscription = g_dbus_connection_signal_subscribe(connection.get(), portal_name, shortcuts_interface,
                                                                "Activated", portal_path, nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, &State::key, this, nullptr);
    deactivated_subscription = g_dbus_connection_signal_subscribe(connection.get(), portal_name, shortcuts_interface,
                                                                  "Deactivated", portal_path, nullptr,
                                                                  G_DBUS_SIGNAL_FLAGS_NONE, &State::key, this, nullptr);
    closed_subscription = g_dbus_connection_signal_subscribe(connection.get(), portal_name,
                                                             "org.freedesktop.portal.Session", "Closed",
                                                             session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             &State::closed, this, nullptr);
  }

  // Needs `session` to be set. The trigger is only a preference: the desktop may bind other keys,
  // and the events are matched by shortcut id, not by key.
  void bind_shortcut() {
    const std::string token = new_token();
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description.c_str()));
    if (const std::string trigger = portal_trigger(hotkey); !trigger.empty())
      g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", shortcut_id.c_str(), g_variant_builder_end(&props));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options), token,
            [this](guint32, GVariant*) { bound = true; });
  }

  static void key(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
                  gpointer data) {
    auto& self = *static_cast<State*>(data);
    // Signals that arrive before the bind has succeeded, or after a failure, are dropped.
    if (!self.bound || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    glib::OutPtr<GVariant> options;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, options.out());
    if (self.session != session || self.shortcut_id != id) return;
    if (std::string_view(signal) == "Activated") {
      if (self.down) return;  // one press however long the keys are held
      self.down = true;
      const gchar* token = nullptr;
      // The token is handed over before the event, so it is in place if the host's handler raises
      // a window.
      if (g_variant_lookup(options.get(), "activation_token", "&s", &token) && token && *token)
        hand_over_activation_token(token);
      self.host.hotkey_event(self.hotkey.id, HotKeyState::pressed);
    } else {
      // A release without a reported press is dropped, so the host sees presses and releases
      // strictly in turn.
      if (!self.down) return;
      self.down = false;
      self.host.hotkey_event(self.hotkey.id, HotKeyState::released);
    }
  }

  static void closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     gpointer data) {
    // Can also come long after a successful bind. fail() then takes `bound` back and the host
    // hears that the shortcut is gone.
    auto& self = *static_cast<State*>(data);
    self.session.clear();  // nothing left to close
    self.fail("the desktop closed the global shortcut's session");
  }
};

// Returns only the errors that can be known without asking the portal. Success means that the
// request is under way, not that the keys are bound.
Result<std::unique_ptr<PortalShortcut>> PortalShortcut::bind(GDBusConnection* connection, const HotKey& hotkey,
                                                             std::string description, BackendHost& host) {
  if (!connection) return support::fail(missing);
  if (portal_trigger(hotkey).empty()) return support::fail("unsupported key for a global shortcut: " + code_name(hotkey.key));
  auto state = std::make_unique<State>(connection, hotkey, std::move(description), host);
  state->create_session();
  return std::unique_ptr<PortalShortcut>(new PortalShortcut(std::move(state)));
}

PortalShortcut::PortalShortcut(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because the unique_ptr can delete State only where its full definition is known.
PortalShortcut::~PortalShortcut() = default;
const HotKey& PortalShortcut::hotkey() const { return state_->hotkey; }
bool PortalShortcut::bound() const { return state_->bound; }
bool PortalShortcut::failed() const { return state_->failed; }

}  // namespace fw::gtk
