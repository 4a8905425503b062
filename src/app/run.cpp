#include "src/app/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "src/config/context.hpp"
#include "framework/plugins/builtin.hpp"
#include "src/app/names.hpp"
#include "src/shell/navigation.hpp"
#include "src/offline/offline_plugin.hpp"
#include "src/services/autostart_plugin.hpp"
#include "src/services/notification_plugin.hpp"
#include "src/services/opener.hpp"
#include "src/app/page_commands.hpp"
#include "src/persistence/store_plugin.hpp"
#include "src/persistence/window_state_plugin.hpp"
#include "src/shell/global_shortcut.hpp"
#include "src/shell/menu.hpp"
#include "src/shell/tray.hpp"
#include "src/update/updater_plugin.hpp"
#include "src/web/page_recovery.hpp"
#include "src/web/site_permissions.hpp"
#include "src/web/downloads.hpp"
#include "support/common/diag.hpp"

namespace velvix {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// The update check at start waits for the main window's first page, so that nothing the first
// paint needs shares the machine with it; at most this long after setup when no page arrives
// (offline, no main window).
constexpr std::chrono::milliseconds update_check_wait{5000};
static_assert(shell_wait < update_check_wait);

using AfterPage = std::function<void(fw::App& app)>;

// Runs `then` once, on the main thread: at the main window's next page load (or failed load, when
// `failed_load_counts`), or when `wait` is over, whichever comes first. The timer owns the pending
// call; the listeners only look at it, and the first to come ends them.
void when_first_page_or(fw::App& app, std::chrono::milliseconds wait, bool failed_load_counts, AfterPage then) {
  struct Pending {
    AfterPage then;
    fw::Subscription loaded, failed;
  };
  auto pending = std::make_shared<Pending>();
  pending->then = std::move(then);
  const auto fire = [](Pending& p, fw::App& running) {
    if (!p.then) return;
    const AfterPage run_now = std::move(p.then);
    p.then = nullptr;
    p.loaded.end();
    p.failed.end();
    run_now(running);
  };
  const std::weak_ptr<Pending> weak = pending;
  pending->loaded = app.on_window_event([fire, weak](fw::Window& window, const fw::WindowEvent& event) {
    if (event.kind != fw::WindowEvent::Kind::page_loaded || window.label() != main_label) return;
    if (auto p = weak.lock()) fire(*p, window.app());
  });
  if (failed_load_counts) {
    pending->failed = app.on_load_failed([fire, weak](fw::Window& window, const fw::LoadFailure&) {
      if (window.label() != main_label) return;
      if (auto p = weak.lock()) fire(*p, window.app());
    });
  }
  app.run_after(wait, [fire, pending, app_ref = fw::WeakApp(app)] {
    if (auto running = app_ref.lock()) fire(*pending, *running);
  });
}

// Starts the update check once, at the main window's first page load or when `wait` is over.
void schedule_update_check(fw::App& app, std::chrono::milliseconds wait) {
  if (app.plugin<Updater>() == nullptr) return;
  when_first_page_or(app, wait, false, [](fw::App& running) {
    if (auto* updater = running.plugin<Updater>()) updater->start_check(running);
  });
}

[[noreturn]] void fatal(const std::string& line, int status) {
  support::diag_line(line);
  std::exit(status);
}

std::string fatal_line(const std::string& error) { return "error while running Velvix desktop: " + error; }
std::string setup_error(const std::string& step_error) { return "setup failed: " + step_error; }

// Setup steps 3 and 4: the global shortcut (a failure is only logged) and the tray icon (a failure
// stops the program, unless there is no session bus for a tray icon to live on: a container,
// `sudo`; then the program runs on without one).
support::Result<void> register_shortcut_and_tray(fw::App& app, const fw::HotKey& velvix_shortcut) {
  register_global_shortcut(app, velvix_shortcut);
  if (auto r = build_tray(app); !r) {
    if (app.session_bus_present()) return r;
    log_line("running without a tray icon: no session bus (" + r.error().text + ")");
  }
  return {};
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

fw::Builder make_builder(std::unique_ptr<fw::Backend> backend, ShellStart shell) {
  fw::Builder builder = fw::plugins::default_builder(std::move(backend));
  // Plugins, in this order (the order of their hooks): window state, opener, notification, launch
  // at login, updater, store, global shortcut, zoom, the offline page, pages brought back after a
  // crash, site permissions, downloads.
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
  builder.plugin(std::make_unique<PageRecovery>());
  builder.plugin(std::make_unique<SitePermissions>());
  builder.plugin(std::make_unique<Downloads>());
  builder.commands(page_commands());
  builder.setup([velvix_shortcut, shell](fw::App& app) { return setup(app, velvix_shortcut, shell); });
  return builder;
}

support::Result<void> setup(fw::App& app, const fw::HotKey& velvix_shortcut, ShellStart shell) {
  // 1. The main window's address.
  if (auto main = app.get_window(main_label)) {
    if (auto url = main->url()) log_line("main window url = " + *url);
  }
  // 2. The application menu; a failure stops the program.
  if (auto r = build_application_menu(app); !r) return r;
  // 3, 4. The global shortcut and the tray icon. On a desktop the first picture needs neither (a
  // bus connection and its round trips): they follow the main window's first page, in the same
  // order. The setup has returned by then, so a tray failure stops the program there with the
  // line and status of a failed setup, through the orderly exit: what the plugins hold (stores,
  // window state) is saved first.
  if (shell == ShellStart::at_once) {
    if (auto r = register_shortcut_and_tray(app, velvix_shortcut); !r) return r;
  } else {
    when_first_page_or(app, shell_wait, true, [velvix_shortcut](fw::App& running) {
      if (auto r = register_shortcut_and_tray(running, velvix_shortcut); !r) {
        support::diag_line(fatal_line(setup_error(r.error().text)));
        running.exit(101);
      }
    });
  }
  // 5. The update check, in the background; it only writes its lines. It starts with the main
  // window's first page, after the shortcut and the tray: listeners are called in the order they
  // were added, and its wait is longer than theirs.
  schedule_update_check(app, update_check_wait);
  return {};
}

int run_with(std::unique_ptr<fw::Backend> backend, ShellStart shell) {
  fw::Builder builder = make_builder(std::move(backend), shell);
  fw::Context context = build_context_on_thread();
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal(fatal_line(app.error().text), 101);
  auto status = app->run();
  if (!status) fatal(fatal_line(status.error().text), 101);
  return *status;
}

}  // namespace velvix
