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

constexpr const char* bus_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* interface_name = "org.freedesktop.Notifications";

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string error_text(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

}  // namespace

support::Result<BusConnection> connect_session_bus() {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  const ErrorPtr owned(error);
  if (connection == nullptr) return support::fail(error_text(error));
  return BusConnection(connection);
}

support::Result<BusConnection> connect_bus(std::string_view address) {
  GError* error = nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(std::string(address).c_str(), flags, nullptr, nullptr, &error);
  const ErrorPtr owned(error);
  if (connection == nullptr) return support::fail(error_text(error));
  return BusConnection(connection);
}

struct NotificationSender::State {
  struct Job {
    std::shared_ptr<State> state;
    DisplayRequest request;
    Done done;
  };

  State(GDBusConnection* c, Activated activated)
      : connection(BusConnection(c != nullptr ? static_cast<GDBusConnection*>(g_object_ref(c)) : nullptr)),
        context(g_main_context_ref_thread_default()),
        on_default(std::move(activated)) {}
  ~State() { g_main_context_unref(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const BusConnection connection;
  GMainContext* const context;
  const Activated on_default;

  // Touched in `context` only, but also read by the destructor's thread: under the mutex.
  std::mutex mutex;
  bool alive = true;
  enum class Capabilities { unknown, asking, known } capabilities = Capabilities::unknown;
  bool body_markup = false;
  std::vector<Job> waiting;          // sends waiting for the capabilities
  std::deque<std::uint32_t> shown;   // ids shown and not reported closed, oldest first
  std::uint32_t token_id = 0;         // the notification the last ActivationToken was for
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
                             nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             &State::capabilities_answered, new std::shared_ptr<State>(state));
    }
  }

  static void capabilities_answered(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(data));
    State& self = **owned;
    GError* error = nullptr;
    const VariantPtr reply(g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result, &error));
    const ErrorPtr owned_error(error);
    bool markup = false;
    if (reply) {
      GVariantIter* names = nullptr;
      g_variant_get(reply.get(), "(as)", &names);
      const gchar* name = nullptr;
      while (g_variant_iter_loop(names, "&s", &name))
        if (std::string_view(name) == "body-markup") markup = true;
      g_variant_iter_free(names);
    }
    std::vector<Job> jobs;
    {
      std::lock_guard lock(self.mutex);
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
    GDBusConnection* connection = job.state->connection.get();
    g_dbus_connection_call(connection, bus_name, object_path, interface_name, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &State::notified,
                           new Job(std::move(job)));
  }

  static void notified(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Job> job(static_cast<Job*>(data));
    GError* error = nullptr;
    const VariantPtr reply(g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result, &error));
    const ErrorPtr owned_error(error);
    if (!reply) {
      if (job->done) job->done(support::fail(error_text(error)));
      return;
    }
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    {
      State& self = *job->state;
      std::lock_guard lock(self.mutex);
      if (self.alive) {
        self.shown.push_back(id);
        if (self.shown.size() > max_tracked) self.shown.pop_front();
      }
    }
    if (job->done) job->done(id);
  }

  static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal_name,
                     GVariant* parameters, gpointer data) {
    State& self = **static_cast<std::shared_ptr<State>*>(data);
    const std::string_view name(signal_name);
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      std::string token;
      {
        std::lock_guard lock(self.mutex);
        if (self.token_id == id) token = std::exchange(self.token, {});
        self.token_id = 0;
        if (std::string_view(action) != default_action) return;
        if (!self.alive || std::ranges::find(self.shown, id) == self.shown.end()) return;
      }
      if (self.on_default) self.on_default(id, token);
    } else if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      std::lock_guard lock(self.mutex);
      if (!self.alive || std::ranges::find(self.shown, id) == self.shown.end()) return;
      self.token_id = id;
      self.token = token;
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      std::lock_guard lock(self.mutex);
      if (auto it = std::ranges::find(self.shown, id); it != self.shown.end()) self.shown.erase(it);
    }
  }

  static void delete_ref(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
};

NotificationSender::NotificationSender(GDBusConnection* connection, Activated on_default)
    : state_(std::make_shared<State>(connection, std::move(on_default))) {
  if (!state_->connection) return;
  const auto subscribe = [&](const char* member) {
    return g_dbus_connection_signal_subscribe(state_->connection.get(), bus_name, interface_name, member, object_path,
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::signal,
                                              new std::shared_ptr<State>(state_), &State::delete_ref);
  };
  action_subscription_ = subscribe("ActionInvoked");
  token_subscription_ = subscribe("ActivationToken");
  closed_subscription_ = subscribe("NotificationClosed");
}

NotificationSender::~NotificationSender() {
  {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    state_->waiting.clear();
  }
  if (state_->connection) {
    g_dbus_connection_signal_unsubscribe(state_->connection.get(), action_subscription_);
    g_dbus_connection_signal_unsubscribe(state_->connection.get(), token_subscription_);
    g_dbus_connection_signal_unsubscribe(state_->connection.get(), closed_subscription_);
  }
}

void NotificationSender::send(DisplayRequest request, Done done) {
  if (!state_->connection) {
    if (done) done(support::fail("no session bus"));
    return;
  }
  auto* job = new State::Job{state_, std::move(request), std::move(done)};
  g_main_context_invoke_full(
      state_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        State::start(std::move(*static_cast<State::Job*>(data)));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<State::Job*>(data); });
}

}  // namespace velvix::services
