#include "src/services/notification_plugin.hpp"

#include <malloc.h>
#include <pthread.h>

#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "src/app/names.hpp"
#include "src/services/notification_record.hpp"
#include "src/services/notification_script.hpp"
#include "src/shell/workspace.hpp"

namespace velvix {

namespace {

struct NotifyArgs {
  services::NotificationRecord options;
  static constexpr auto fields = std::tuple{fw::arg(services::notify_options_key, &NotifyArgs::options)};
};

// Runs `fn` in the main loop's context.
void on_main(GMainContext* main_context, std::function<void()> fn) {
  g_main_context_invoke_full(
      main_context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Brings the main window forward; in the main loop's context, holding the application only there.
void bring_main_window_forward(GMainContext* main_context, const fw::WeakApp& weak, const std::string& token) {
  if (!token.empty()) {
    if (auto app = weak.lock()) app->hand_over_activation_token(token);  // reaches the main loop first
  }
  on_main(main_context, [weak] {
    if (auto app = weak.lock()) {
      if (auto main = app->get_window(main_label)) show_and_focus_window(*main);
    }
  });
}

// Notifications waiting their turn: at most `in_flight_limit` are with the server at once, the
// others wait here as plain requests, in order, so a burst does not pile up serialised messages in
// the bus connection. Shared with the sender's answers, which may come after the plugin has gone.
// The wait is bounded (Notification::max_waiting requests, max_waiting_bytes of text): beyond it a
// notification is dropped, as one the server fails to show.
constexpr std::size_t in_flight_limit = 16;

// After a burst has drained, the heap the burst used is handed back to the system: a burst of
// requests, answers and bus messages otherwise leaves its freed memory with the allocator.
constexpr std::size_t trim_after = 64;

std::size_t text_size(const services::DisplayRequest& r) {
  std::size_t n = r.app_name.size() + r.app_icon.size() + r.summary.size() + r.body.size();
  for (const auto& a : r.actions) n += a.size();
  for (const auto& h : r.hints) {
    n += h.name.size();
    if (const auto* text = std::get_if<std::string>(&h.value)) n += text->size();
  }
  return n;
}

// One notification on its way: what the server is asked, and for the program's own ones who
// hears of its actions and of whether it was shown (both in the main loop's context).
struct Outgoing {
  services::DisplayRequest request;
  Notification::Action on_action;
  Notification::Shown shown;
};

struct Queue {
  explicit Queue(GMainContext* main) : main_context(g_main_context_ref(main)) {}
  std::mutex mutex;
  bool connecting = false;                         // the bus is being looked for: all wait
  services::NotificationSender* sender = nullptr;  // null before the bus is found, and once going
  std::deque<Outgoing> waiting;
  std::size_t waiting_bytes = 0;
  std::size_t in_flight = 0;
  std::size_t since_trim = 0;  // notifications handed over since the heap was last trimmed
  // The program's own notifications shown, by the server's id: who hears their actions. The
  // newest NotificationSender::max_tracked are kept.
  std::map<std::uint32_t, Notification::Action> actions;
  std::deque<std::uint32_t> action_order;
  const support::glib::Unique<GMainContext> main_context;
};

// Tells the program's own notification why it was not shown.
void not_shown(const Queue& queue, Outgoing& out, std::string why) {
  if (out.shown) on_main(queue.main_context.get(), [shown = std::move(out.shown), why = std::move(why)] { shown(support::fail(why)); });
}

void finished(const std::shared_ptr<Queue>& queue);

void hand_over(const std::shared_ptr<Queue>& queue, services::NotificationSender& sender, Outgoing out) {
  sender.send(std::move(out.request),
              [queue, on_action = std::move(out.on_action), shown = std::move(out.shown)](
                  const support::Result<std::uint32_t>& id) mutable {
                if (id && on_action) {
                  std::lock_guard lock(queue->mutex);
                  if (!queue->actions.contains(*id)) queue->action_order.push_back(*id);
                  queue->actions[*id] = std::move(on_action);
                  if (queue->action_order.size() > services::NotificationSender::max_tracked) {
                    queue->actions.erase(queue->action_order.front());
                    queue->action_order.pop_front();
                  }
                }
                if (shown) on_main(queue->main_context.get(), [shown = std::move(shown), id] { shown(id); });
                finished(queue);
              });
}

// In the sender's context, once the server has answered one (or it failed): the next one goes.
void finished(const std::shared_ptr<Queue>& queue) {
  services::NotificationSender* sender = nullptr;
  std::optional<Outgoing> next;
  {
    std::unique_lock lock(queue->mutex);
    if (queue->sender == nullptr || queue->waiting.empty()) {
      --queue->in_flight;
      const bool trim = queue->in_flight == 0 && queue->since_trim >= trim_after;
      if (trim) queue->since_trim = 0;
      lock.unlock();
      if (trim) malloc_trim(0);
      return;
    }
    sender = queue->sender;
    next.emplace(std::move(queue->waiting.front()));
    queue->waiting.pop_front();
    queue->waiting_bytes -= text_size(next->request);
  }
  hand_over(queue, *sender, std::move(*next));
}

}  // namespace

// The sender in a GLib main loop on a thread of its own, which first looks for the bus: every
// D-Bus call is made, and every answer and signal arrives, there. When no thread can be had, the
// bus is looked for, and the sender lives, in the main loop's context instead.
class Notification::SenderLoop {
 public:
  SenderLoop(const Connect& connect, GMainContext* main_context, fw::WeakApp app, std::atomic<bool>& connected)
      : main_context_(g_main_context_ref(main_context)),
        queue_(std::make_shared<Queue>(main_context)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)),
        cancellable_(support::glib::Object<GCancellable>::adopt(g_cancellable_new())),
        connected_(connected) {
    // A page's notification clicked: the main window comes forward. The program's own: whoever
    // showed it hears which action was taken (the token handed over first).
    auto on_default = [queue = queue_, main = main_context_.get(), app = std::move(app)](
                          std::uint32_t id, const std::string& action, const std::string& token) {
      Notification::Action handler;
      {
        std::lock_guard lock(queue->mutex);
        if (auto it = queue->actions.find(id); it != queue->actions.end()) handler = it->second;
      }
      if (!handler) {
        if (action == services::default_action) bring_main_window_forward(main, app, token);
        return;
      }
      on_main(main, [app, handler = std::move(handler), action, token] {
        if (!token.empty()) {
          if (auto a = app.lock()) a->hand_over_activation_token(token);
        }
        handler(action);
      });
    };
    {
      std::lock_guard lock(queue_->mutex);
      queue_->connecting = true;
    }
    try {
      thread_ = std::thread([this, connect, on_default] {
        pthread_setname_np(pthread_self(), "notifications");
        g_main_context_push_thread_default(context_.get());
        start_here(connect, on_default);
        g_main_loop_run(loop_.get());
        stop();
        // What the sender left to its context: the last references of its signal subscriptions,
        // answers that had already arrived.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context_.get());
      });
    } catch (const std::system_error&) {
      start_here(connect, on_default);  // no thread to be had: the main loop does the talking
    }
  }

  ~SenderLoop() {
    if (thread_.joinable()) {
      g_cancellable_cancel(cancellable_.get());  // a bus still being looked for
      // Quit from inside the loop: a quit before the loop runs would be lost.
      g_main_context_invoke(
          context_.get(),
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_.get());
      thread_.join();
    }
    stop();
  }

  SenderLoop(const SenderLoop&) = delete;
  SenderLoop& operator=(const SenderLoop&) = delete;

  // Any thread.
  void send(Outgoing out) {
    services::NotificationSender* sender = nullptr;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->sender == nullptr && !queue_->connecting) return not_shown(*queue_, out, "the notifications have ended");
      ++queue_->since_trim;
      if (queue_->connecting || queue_->in_flight == in_flight_limit) {
        const std::size_t bytes = text_size(out.request);
        if (queue_->waiting.size() == max_waiting || queue_->waiting_bytes + bytes > max_waiting_bytes)
          return not_shown(*queue_, out, "too many notifications are waiting");
        queue_->waiting.push_back(std::move(out));
        queue_->waiting_bytes += bytes;
        return;
      }
      ++queue_->in_flight;
      sender = queue_->sender;
    }
    hand_over(queue_, *sender, std::move(out));
  }

 private:
  // In the context the sender is to live in: looks for the bus, then hands over what waited
  // meanwhile (without a bus it would all fail: it is dropped).
  void start_here(const Connect& connect, const services::NotificationSender::Activated& on_default) {
    if (connect) {
      if (auto bus = connect(cancellable_.get()); bus) bus_ = std::move(*bus);
    }
    connected_ = bus_ != nullptr;
    sender_.emplace(bus_.get(), on_default);
    std::vector<Outgoing> first;
    std::deque<Outgoing> dropped;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->connecting = false;
      queue_->sender = &*sender_;
      if (!bus_) {
        dropped.swap(queue_->waiting);
        queue_->waiting_bytes = 0;
      }
      while (!queue_->waiting.empty() && queue_->in_flight < in_flight_limit) {
        queue_->waiting_bytes -= text_size(queue_->waiting.front().request);
        first.push_back(std::move(queue_->waiting.front()));
        queue_->waiting.pop_front();
        ++queue_->in_flight;
      }
    }
    for (auto& out : dropped) not_shown(*queue_, out, "no session bus");
    for (auto& out : first) hand_over(queue_, *sender_, std::move(out));
  }

  // In the same context: nothing more goes out, and answers still to come touch nothing of ours.
  void stop() {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->connecting = false;
      queue_->sender = nullptr;
      queue_->waiting.clear();
      queue_->waiting_bytes = 0;
    }
    sender_.reset();
  }

  // Released after the sender: the bus, the loop, then its context, then the main loop's.
  const support::glib::Unique<GMainContext> main_context_;
  const std::shared_ptr<Queue> queue_;
  const support::glib::Unique<GMainContext> context_;
  const support::glib::Unique<GMainLoop> loop_;
  const support::glib::Object<GCancellable> cancellable_;
  std::atomic<bool>& connected_;
  services::BusConnection bus_;  // the sender's thread's alone
  std::optional<services::NotificationSender> sender_;
  std::thread thread_;
};

Notification::Notification(Connect connect) : connect_(std::move(connect)) {}

Notification::~Notification() {
  sender_.reset();  // before the main context goes
}

// Nothing but a note of where clicks go back to: the bus, the sender's thread and its signal
// subscriptions wait for the first notification, so that a start without one pays for none.
support::Result<void> Notification::start(fw::App& app) {
  const fw::Context& context = app.context();
  identity_ = {context.product_name, context.identifier, context.identifier};
  app_ = fw::WeakApp(app);
  // Here, on the main thread: a click comes back to the main loop's context.
  main_context_.reset(g_main_context_ref_thread_default());
  return {};
}

Notification::SenderLoop& Notification::sender() {
  std::call_once(sender_started_, [this] {
    // No bus is no failure: notifications are then dropped, as when the server does not answer.
    sender_ = std::make_unique<SenderLoop>(connect_, main_context_.get(), app_, connected_);
    started_sender_ = true;
  });
  return *sender_;
}

void Notification::show(services::DisplayRequest request, Action on_action, Shown shown) {
  sender().send(Outgoing{std::move(request), std::move(on_action), std::move(shown)});
}

std::vector<std::string> Notification::init_scripts() const {
  return {std::string(services::notification_script)};
}

fw::CommandTable Notification::commands() {
  return {
      // The page has its answer before the display is handed over.
      fw::async_command(std::string(services::notify_command), [this](fw::Invoke call, NotifyArgs a) {
        call.resolve(nullptr);
        sender().send(Outgoing{services::display_request(a.options, identity_), {}, {}});
      }),
      fw::command("request_permission", [](fw::Invoke&) -> fw::CommandResult { return "granted"; }),
      fw::command("is_permission_granted", [](fw::Invoke&) -> fw::CommandResult { return true; }),
  };
}

}  // namespace velvix
