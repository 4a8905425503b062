// One WebKitWebView with the window's scripts, the bridge's message handler in its private script
// world, and the answers to bridge calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/backends/gtk/gtk_engine.hpp"
#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/core/backend.hpp"
#include "support/common/lifetime.hpp"

namespace fw::gtk {

// Script world of the bridge's private half; the page's own scripts cannot reach it.
inline constexpr const char* bridge_world = "desktop-bridge";

class WebView {
 public:
  // A bridge call's body (JSON text as the private half sent it) and its answer.
  using MessageFn = std::function<void(std::string body, ReplyFn reply)>;
  using LoadedFn = std::function<void(std::string uri)>;
  using FailedFn = std::function<void(LoadFailure failure)>;
  using EngineFn = std::function<void(EngineEvent event)>;
  // A page of this view opens a window of its own: the new view, related to `related` (same
  // session, window.opener), or nullptr to refuse (window.open gives null).
  using CreateFn = std::function<GtkWidget*(WebKitWebView* related)>;

  // A web view on `engine`, which outlives it. `main` is the thread the GTK loop runs on: answers
  // given elsewhere are carried there.
  static Result<std::unique_ptr<WebView>> create(const WindowSpec& spec, Engine& engine, std::thread::id main,
                                                 MessageFn on_message, LoadedFn on_loaded);
  // A popup's view: related to `related` (its web process, session, settings and scripts; the
  // bridge's leave a window with an opener alone); the engine loads its first page itself.
  static Result<std::unique_ptr<WebView>> create_popup(WebKitWebView* related, Engine& engine, std::thread::id main);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  void load(std::string_view url);
  // Who hears of top-level loads that failed (not cancelled ones); WebKit shows nothing of its own.
  void on_failed(FailedFn fn) { on_failed_ = std::move(fn); }
  // Who hears what the engine does for this view (its web process gone, permission requests and
  // queries); unheard requests get their safe answer.
  void on_engine(EngineFn fn) { on_engine_ = std::move(fn); }
  // Who makes the windows its pages open; without one they are refused.
  void on_create(CreateFn fn) { on_create_ = std::move(fn); }
  // The page again through the engine; a web process that stopped answering is ended first.
  void reload(bool bypass_cache);
  // `html` in place of `failing_uri` (WebKit's alternate content: the address stays `failing_uri`,
  // so a reload tries it again). Until the next page commits, bridge calls are refused.
  void show_error_page(std::string_view html, std::string_view failing_uri);
  void eval(std::string_view script);
  void set_zoom(double factor);
  std::optional<std::string> uri() const;
  bool devtools_open() const;
  void set_devtools_open(bool open);

 private:

  WebView(Engine& engine, std::thread::id main, MessageFn on_message, LoadedFn on_loaded);
  ReplyFn make_reply(WebKitScriptMessageReply* reply, JSCContext* context) const;

  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                 gpointer self);
  static gboolean on_load_failed_tls(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                                     GTlsCertificateFlags errors, gpointer self);
  void report_failure(LoadFailure failure);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_query_permission(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer self);
  static GtkWidget* on_create_signal(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  void report(EngineEvent event);
  // The signals every view has, app window's or popup's.
  void connect_common();

  Engine& engine_;
  std::thread::id main_;
  MessageFn on_message_;
  LoadedFn on_loaded_;
  FailedFn on_failed_;
  EngineFn on_engine_;
  CreateFn on_create_;
  bool bridge_registered_ = false;
  // The built-in page: requested (its load not committed yet), and shown (committed, until the
  // next page commits). Script messages come in order with the loads' events, so a call is judged
  // by the document that sent it.
  bool error_page_requested_ = false;
  bool error_page_shown_ = false;
  bool load_failed_ = false;  // the current load failed: its end is no page_loaded
  // The configured background, painted under the engine's own drawing: until the web process has
  // drawn its first frame the engine paints nothing, and the window's theme colour would show.
  std::optional<GdkRGBA> background_;
  support::Lifetime lifetime_;  // pending answers watch it

  glib::Object<WebKitUserContentManager> content_;
  glib::Object<WebKitSettings> settings_;
  glib::Object<WebKitWebView> view_;
  // Declared after the objects they are connected to, so they are cut first.
  glib::SignalConnection message_signal_;
  glib::SignalConnection load_signal_;
  glib::SignalConnection failed_signal_;
  glib::SignalConnection failed_tls_signal_;
  glib::SignalConnection policy_signal_;
  glib::SignalConnection draw_signal_;
  glib::SignalConnection terminated_signal_;
  glib::SignalConnection permission_signal_;
  glib::SignalConnection query_signal_;
  glib::SignalConnection create_signal_;
};

}  // namespace fw::gtk
