#include "src/run.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "src/config/context.hpp"
#include "framework/facilities/facilities.hpp"
#include "src/names.hpp"
#include "src/navigation.hpp"
#include "src/offline/offline_plugin.hpp"
#include "src/services/autostart_plugin.hpp"
#include "src/services/notification_plugin.hpp"
#include "src/services/opener.hpp"
#include "src/page_commands.hpp"
#include "src/persistence/store_plugin.hpp"
#include "src/persistence/window_state_plugin.hpp"
#include "src/shell/global_shortcut.hpp"
#include "src/shell/menu.hpp"
#include "src/shell/tray.hpp"
#include "src/update/updater_plugin.hpp"
#include "support/common/diag.hpp"

namespace velvix {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// The update check at start waits for the main window's first page, so that nothing the first
// paint needs shares the machine with it; at most this long when no page arrives (offline, no
// main window).
constexpr std::chrono::milliseconds update_check_wait{5000};

// Starts the update check once, at the main window's first page load or when the wait is over,
// whichever comes first. The timer owns the note of whether it has started; the page-load
// listener only looks at it.
void schedule_update_check(fw::App& app) {
  if (app.plugin<Updater>() == nullptr) return;
  struct Pending {
    std::atomic<bool> started = false;
    fw::Subscription loaded;
  };
  auto pending = std::make_shared<Pending>();
  const auto start = [weak = fw::WeakApp(app)](Pending& p) {
    if (p.started.exchange(true)) return;
    p.loaded.end();
    if (auto running = weak.lock()) {
      if (auto* updater = running->plugin<Updater>()) updater->start_check(*running);
    }
  };
  pending->loaded = app.on_window_event(
      [start, weak = std::weak_ptr<Pending>(pending)](fw::Window& window, const fw::WindowEvent& event) {
        if (event.kind != fw::WindowEvent::Kind::page_loaded || window.label() != main_label) return;
        if (auto p = weak.lock()) start(*p);
      });
  app.run_after(update_check_wait, [start, pending] { start(*pending); });
}

struct ContextJob {
  std::optional<fw::Context> context;
  std::string failure;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = config::generate_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& line, int status) {
  support::diag_line(line);
  std::exit(status);
}

}  // namespace

fw::Context build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err), 101);
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.context)
    fatal(std::string(log_prefix) + "the generated context failed while it was being created: " + job.failure, 101);
  return std::move(*job.context);
}

fw::Builder make_builder(std::unique_ptr<fw::Backend> backend) {
  fw::Builder builder = fw::facilities::default_builder(std::move(backend));
  // Add-ons, in this order: window state, opener, notification, launch at login, updater, store,
  // global shortcut. Each is registered here once it exists.
  const fw::HotKey velvix_shortcut = make_velvix_shortcut();
  builder.plugin(std::make_unique<WindowState>());
  builder.plugin(std::make_unique<Opener>());
  builder.plugin(std::make_unique<Notification>());
  builder.plugin(std::make_unique<Autostart>());
  builder.plugin(std::make_unique<Updater>());
  builder.plugin(std::make_unique<StorePlugin>());
  builder.plugin(std::make_unique<GlobalShortcut>(
      [own = velvix_shortcut](fw::App& app, const fw::HotKey& reported, fw::HotKeyState state) {
        handle_global_shortcut(own, app, reported, state);
      }));
  builder.plugin(std::make_unique<ZoomState>());
  builder.plugin(std::make_unique<OfflinePage>());
  builder.commands(page_commands());
  builder.setup([velvix_shortcut](fw::App& app) { return setup(app, velvix_shortcut); });
  return builder;
}

support::Result<void> setup(fw::App& app, const fw::HotKey& velvix_shortcut) {
  // 1. The main window's address.
  if (auto main = app.get_window(main_label)) {
    if (auto url = main->url()) log_line("main window url = " + *url);
  }
  // 2. The application menu; a failure stops the program.
  if (auto r = build_application_menu(app); !r) return r;
  // 3. The global shortcut; a failure is only logged.
  register_global_shortcut(app, velvix_shortcut);
  // 4. The tray icon; a failure stops the program, unless there is no session bus for a tray icon
  // to live on (a container, `sudo`): then the program runs on without one.
  if (auto r = build_tray(app); !r) {
    if (app.session_bus_present()) return r;
    log_line("running without a tray icon: no session bus (" + r.error().text + ")");
  }
  // 5. The update check, in the background; it only writes its lines. Scheduled here, after menu,
  // shortcut and tray; it starts with the main window's first page.
  schedule_update_check(app);
  return {};
}

int run_with(std::unique_ptr<fw::Backend> backend) {
  fw::Builder builder = make_builder(std::move(backend));
  fw::Context context = build_context_on_thread();
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal("error while running Velvix desktop: " + app.error().text, 101);
  auto status = app->run();
  if (!status) fatal("error while running Velvix desktop: " + status.error().text, 101);
  return *status;
}

}  // namespace velvix
