#include "src/services/notification_sender.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "src/services/text.hpp"

namespace velvix::services {

namespace {

namespace glib = support::glib;

constexpr const char* bus_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* interface_name = "org.freedesktop.Notifications";

std::string error_text(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

}  // namespace

support::Result<BusConnection> connect_session_bus(GCancellable* cancellable) {
  glib::OutPtr<GError> error;
  auto connection = BusConnection::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
  if (!connection) return support::fail(error_text(error.get()));
  return connection;
}

support::Result<BusConnection> connect_bus(std::string_view address) {
  glib::OutPtr<GError> error;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  auto connection = BusConnection::adopt(
      g_dbus_connection_new_for_address_sync(std::string(address).c_str(), flags, nullptr, nullptr, error.out()));
  if (!connection) return support::fail(error_text(error.get()));
  return connection;
}

struct NotificationSender::State {
  struct Job {
    std::shared_ptr<State> state;
    DisplayRequest request;
    Done done;
  };

  State(GDBusConnection* c, Activated activated)
      : connection(BusConnection::ref(c)),
        context(g_main_context_ref_thread_default()),
        on_action(std::move(activated)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const BusConnection connection;
  const glib::Unique<GMainContext> context;
  // Cancelled when the sender goes: every call still waiting for its answer ends at once (its
  // callback runs in `context`, answering no one), so none keeps the connection.
  const glib::Object<GCancellable> cancellable = glib::Object<GCancellable>::adopt(g_cancellable_new());
  const Activated on_action;  // every action taken on one of ours

  // Touched in `context` only, but also read by the destructor's thread: under the mutex.
  std::mutex mutex;
  bool alive = true;
  enum class Capabilities { unknown, asking, known } capabilities = Capabilities::unknown;
  bool body_markup = false;
  std::vector<Job> waiting;  // sends waiting for the capabilities
  // Notifications shown and not reported closed, oldest first, each with the unique bus name of
  // the server that answered its Notify: only that peer speaks for it.
  struct Shown {
    std::uint32_t id;
    std::string server;
  };
  std::deque<Shown> shown;

  // Under the mutex: the entry for `id` shown by `server`, or end().
  std::deque<Shown>::iterator find_shown(std::uint32_t id, std::string_view server) {
    return std::ranges::find_if(shown, [&](const Shown& s) { return s.id == id && s.server == server; });
  }
  std::uint32_t token_id = 0;  // the notification the last ActivationToken was for
  std::string token;

  // ---- in `context` ----------------------------------------------------------------------------

  static void start(Job job) {
    State& self = *job.state;
    std::unique_lock lock(self.mutex);
    if (!self.alive) return;
    if (self.capabilities == Capabilities::known) {
      const bool markup = self.body_markup;
      lock.unlock();
      notify(std::move(job), markup);
      return;
    }
    const bool ask = self.capabilities == Capabilities::unknown;
    self.capabilities = Capabilities::asking;
    auto state = job.state;
    self.waiting.push_back(std::move(job));
    lock.unlock();
    if (ask) {
      g_dbus_connection_call(state->connection.get(), bus_name, object_path, interface_name, "GetCapabilities",
                             nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable.get(),
                             &State::capabilities_answered, new std::shared_ptr<State>(state));
    }
  }

  static void capabilities_answered(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(data));
    State& self = **owned;
    const glib::Variant reply(
        g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result, nullptr));
    bool markup = false;
    if (reply) {
      glib::OutPtr<GVariantIter> names;
      g_variant_get(reply.get(), "(as)", names.out());
      const gchar* name = nullptr;
      while (g_variant_iter_loop(names.get(), "&s", &name))
        if (std::string_view(name) == "body-markup") markup = true;
    }
    std::vector<Job> jobs;
    {
      std::lock_guard lock(self.mutex);
      if (!self.alive) return;
      // After a failed query the next send asks again: a server may start later.
      self.capabilities = reply ? Capabilities::known : Capabilities::unknown;
      self.body_markup = markup;
      jobs.swap(self.waiting);
    }
    for (auto& job : jobs) notify(std::move(job), markup);
  }

  static void notify(Job job, bool body_markup) {
    const DisplayRequest& r = job.request;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : r.actions) g_variant_builder_add(&actions, "s", well_formed_text(action).c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    for (const auto& hint : r.hints) {
      GVariant* value = std::visit(
          [](const auto& v) -> GVariant* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) return g_variant_new_boolean(v);
            else return g_variant_new_string(well_formed_text(v).c_str());
          },
          hint.value);
      g_variant_builder_add(&hints, "{sv}", well_formed_text(hint.name).c_str(), value);
    }
    const std::string body = well_formed_text(body_markup ? markup_escape(r.body) : r.body);
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", well_formed_text(r.app_name).c_str(), r.replaces_id,
                                         well_formed_text(r.app_icon).c_str(), well_formed_text(r.summary).c_str(),
                                         body.c_str(), &actions, &hints, r.expire_timeout);
    // As a message, so that the answer tells which peer (unique name) holds the server's name.
    const auto message =
        glib::Object<GDBusMessage>::adopt(g_dbus_message_new_method_call(bus_name, object_path, interface_name, "Notify"));
    g_dbus_message_set_body(message.get(), parameters);
    GDBusConnection* connection = job.state->connection.get();
    GCancellable* cancellable = job.state->cancellable.get();
    g_dbus_connection_send_message_with_reply(connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                              cancellable, &State::notified, new Job(std::move(job)));
  }

  static void notified(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Job> job(static_cast<Job*>(data));
    glib::OutPtr<GError> error;
    const auto reply = glib::Object<GDBusMessage>::adopt(
        g_dbus_connection_send_message_with_reply_finish(reinterpret_cast<GDBusConnection*>(source), result, error.out()));
    {
      std::lock_guard lock(job->state->mutex);
      if (!job->state->alive) return;  // the sender has gone: no one to answer
    }
    if (reply) g_dbus_message_to_gerror(reply.get(), error.out());
    GVariant* body = reply && !error ? g_dbus_message_get_body(reply.get()) : nullptr;
    const char* server = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
    if (!error && (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || server == nullptr)) {
      if (job->done) job->done(support::fail("the notification server's answer is not a notification id"));
      return;
    }
    if (error) {
      if (job->done) job->done(support::fail(error_text(error.get())));
      return;
    }
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    {
      State& self = *job->state;
      std::lock_guard lock(self.mutex);
      if (self.alive) {
        self.shown.push_back({id, server});
        if (self.shown.size() > max_tracked) self.shown.pop_front();
      }
    }
    if (job->done) job->done(id);
  }

  // ActionInvoked and NotificationClosed from any peer: only the server that showed the id is
  // heard, whatever the GLib at hand does about the sender of a signal.
  static void signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal_name,
                     GVariant* parameters, gpointer data) {
    State& self = **static_cast<std::shared_ptr<State>*>(data);
    const std::string_view name(signal_name);
    const std::string_view from(sender != nullptr ? sender : "");
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      std::string token;
      {
        std::lock_guard lock(self.mutex);
        // Only the server that showed the notification may spend the token it handed over.
        if (!self.alive || self.find_shown(id, from) == self.shown.end()) return;
        if (self.token_id == id) token = std::exchange(self.token, {});
        self.token_id = 0;
      }
      if (self.on_action) self.on_action(id, action, token);
    } else if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      std::lock_guard lock(self.mutex);
      if (!self.alive || self.find_shown(id, from) == self.shown.end()) return;
      self.token_id = id;
      self.token = token;
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      std::lock_guard lock(self.mutex);
      if (auto it = self.find_shown(id, from); it != self.shown.end()) self.shown.erase(it);
    }
  }

  // The server's name changed hands (a server restarted, another took over): its ids now name
  // other notifications, so ours are forgotten, and the capabilities are asked again.
  static void owner_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                            GVariant*, gpointer data) {
    // The bus stamps its own messages with its name; a peer's carry the peer's unique name.
    if (sender == nullptr || std::string_view(sender) != "org.freedesktop.DBus") return;
    State& self = **static_cast<std::shared_ptr<State>*>(data);
    std::lock_guard lock(self.mutex);
    self.shown.clear();
    if (self.capabilities == Capabilities::known) self.capabilities = Capabilities::unknown;
  }

  static void delete_ref(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
};

NotificationSender::NotificationSender(GDBusConnection* connection, Activated on_action)
    : state_(std::make_shared<State>(connection, std::move(on_action))) {
  if (!state_->connection) return;
  GDBusConnection* bus = state_->connection.get();
  const auto subscribe = [&](const char* member) {
    return g_dbus_connection_signal_subscribe(bus, nullptr, interface_name, member, object_path, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &State::signal,
                                              new std::shared_ptr<State>(state_), &State::delete_ref);
  };
  action_subscription_ = subscribe("ActionInvoked");
  token_subscription_ = subscribe("ActivationToken");
  closed_subscription_ = subscribe("NotificationClosed");
  // From any sender as far as GLib goes (a well-known sender name makes it watch that name's owner
  // with calls of its own, which may outlive the sender); the handler hears the bus alone.
  owner_subscription_ = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", bus_name,
      G_DBUS_SIGNAL_FLAGS_NONE, &State::owner_changed, new std::shared_ptr<State>(state_), &State::delete_ref);
}

NotificationSender::~NotificationSender() {
  {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    state_->waiting.clear();
  }
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->connection) {
    for (const guint subscription :
         {action_subscription_, token_subscription_, closed_subscription_, owner_subscription_})
      g_dbus_connection_signal_unsubscribe(state_->connection.get(), subscription);
  }
}

void NotificationSender::send(DisplayRequest request, Done done) {
  if (!state_->connection) {
    if (done) done(support::fail("no session bus"));
    return;
  }
  auto* job = new State::Job{state_, std::move(request), std::move(done)};
  g_main_context_invoke_full(
      state_->context.get(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        State::start(std::move(*static_cast<State::Job*>(data)));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<State::Job*>(data); });
}

}  // namespace velvix::services
