#include "framework/backends/gtk/gtk_webview.hpp"

#include <memory>
#include <utility>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "framework/backends/gtk/gtk_load_error.hpp"
#include "framework/core/bridge.hpp"

namespace fw::gtk {
namespace {

// The text the bridge's private half reads: {"ok":true,"value":…} or {"ok":false,"error":…}, "ok"
// first. Results only ever cross as JSON data; text that is not valid UTF-8 is replaced, not thrown on.
std::string encode_reply(const Reply& r) {
  std::string out = r.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '}';
  return out;
}

// A reply WebKit handed over, kept until it is answered; released on the main thread only.
struct PendingAnswer {
  ScriptMessageReplyPtr reply;
  glib::Object<JSCContext> context;
  support::Lifetime::Watch view;

  void answer(const std::string& text) const {
    if (!view.alive() || !reply) return;  // the web view is gone: nobody to answer
    const auto value = glib::Object<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }
};

struct AnswerJob {
  std::shared_ptr<PendingAnswer> pending;
  std::string text;
};

gboolean run_answer_job(gpointer data) {
  const auto* job = static_cast<const AnswerJob*>(data);
  job->pending->answer(job->text);
  return G_SOURCE_REMOVE;
}

void free_answer_job(gpointer data) { delete static_cast<AnswerJob*>(data); }

// Under Wayland the engine composites pages on the GPU and hands the compositor the buffers it drew
// there. With no GPU to draw on (no DRM render node: a virtual machine, a software-rendered
// session) those pages can stay blank, so there the engine paints them itself. Reads one folder
// listing; no graphics library is loaded for it.
bool wayland_without_gpu() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
  struct DirCloser {
    void operator()(GDir* d) const { g_dir_close(d); }
  };
  const std::unique_ptr<GDir, DirCloser> dri(g_dir_open("/dev/dri", 0, nullptr));
  if (!dri) return true;
  while (const gchar* name = g_dir_read_name(dri.get()))
    if (g_str_has_prefix(name, "renderD")) return false;
  return true;
#else
  return false;
#endif
}

gboolean free_pending_answer(gpointer data) {
  delete static_cast<PendingAnswer*>(data);
  return G_SOURCE_REMOVE;
}

Result<void> add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  UserScriptPtr script(world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                                nullptr, nullptr)
                             : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  if (!script) return support::fail("cannot create a user script");
  webkit_user_content_manager_add_script(content, script.get());
  return {};
}

}  // namespace

WebView::WebView(Engine& engine, std::thread::id main, MessageFn on_message, LoadedFn on_loaded)
    : engine_(engine), main_(main), on_message_(std::move(on_message)), on_loaded_(std::move(on_loaded)) {}

Result<std::unique_ptr<WebView>> WebView::create(const WindowSpec& spec, Engine& engine, std::thread::id main,
                                                 MessageFn on_message, LoadedFn on_loaded) {
  std::unique_ptr<WebView> self(new WebView(engine, main, std::move(on_message), std::move(on_loaded)));
  const WindowConfig& config = spec.config;

  self->content_ = glib::Object<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The page's world: the bridge's page half and the plugins' scripts, in order, before the page's own.
  for (const std::string& source : spec.init_scripts)
    SUPPORT_TRY(add_script(self->content_.get(), source, nullptr));
  // The private world: the half that talks to the native side.
  if (!spec.bridge_script.empty()) {
    SUPPORT_TRY(add_script(self->content_.get(), spec.bridge_script, bridge_world));
  }
  const std::string handler(bridge::handler_name);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(self->content_.get(), handler.c_str(),
                                                                              bridge_world))
    return support::fail("cannot register the bridge's message handler");
  self->bridge_registered_ = true;
  const std::string signal = "script-message-with-reply-received::" + handler;
  self->message_signal_ =
      glib::SignalConnection(self->content_.get(), signal.c_str(), G_CALLBACK(&WebView::on_script_message), self.get());

  self->settings_ = glib::Object<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* settings = self->settings_.get();
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
#ifdef NDEBUG
  constexpr bool devtools_default = false;
#else
  constexpr bool devtools_default = true;
#endif
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(devtools_default));
  if (config.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  // What a browser gives every page: the microphone and camera (each behind the user's answer, see
  // on_permission_request) and WebRTC.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
#ifdef FW_MOCK_CAPTURE_DEVICES
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
  if (wayland_without_gpu())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  self->view_ = glib::Object<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(), "user-content-manager", self->content_.get(),
                   "settings", settings, "is-ephemeral", config.incognito ? TRUE : FALSE, nullptr)));
  if (!self->view_) return support::fail("cannot create the web view");
  if (config.background_color) {
    const Rgba& c = *config.background_color;
    const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(self->view_.get(), &rgba);
    self->background_ = rgba;
    self->draw_signal_ = glib::SignalConnection(self->view_.get(), "draw", G_CALLBACK(&WebView::on_draw), self.get());
  }
  self->load_signal_ =
      glib::SignalConnection(self->view_.get(), "load-changed", G_CALLBACK(&WebView::on_load_changed), self.get());
  self->failed_signal_ =
      glib::SignalConnection(self->view_.get(), "load-failed", G_CALLBACK(&WebView::on_load_failed), self.get());
  self->failed_tls_signal_ = glib::SignalConnection(self->view_.get(), "load-failed-with-tls-errors",
                                                    G_CALLBACK(&WebView::on_load_failed_tls), self.get());
  self->terminated_signal_ = glib::SignalConnection(self->view_.get(), "web-process-terminated",
                                                    G_CALLBACK(&WebView::on_process_terminated), self.get());
  self->connect_common();
  return self;
}

Result<std::unique_ptr<WebView>> WebView::create_popup(WebKitWebView* related, Engine& engine, std::thread::id main) {
  std::unique_ptr<WebView> self(new WebView(engine, main, [](std::string, ReplyFn) {}, [](std::string) {}));
  // A view for the engine's "create" must be related to its opener (window.opener, postMessage),
  // and a related view takes the opener's content manager and settings whatever it is given: the
  // bridge's scripts are there, and they leave every document of a window that has an opener
  // without a bridge (framework/bridge/private.js).
  self->view_ = glib::Object<WebKitWebView>::ref_sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr)));
  if (!self->view_) return support::fail("cannot create the web view");
  self->connect_common();
  return self;
}

void WebView::connect_common() {
  policy_signal_ = glib::SignalConnection(view_.get(), "decide-policy", G_CALLBACK(&WebView::on_decide_policy), this);
  permission_signal_ =
      glib::SignalConnection(view_.get(), "permission-request", G_CALLBACK(&WebView::on_permission_request), this);
  query_signal_ =
      glib::SignalConnection(view_.get(), "query-permission-state", G_CALLBACK(&WebView::on_query_permission), this);
  create_signal_ = glib::SignalConnection(view_.get(), "create", G_CALLBACK(&WebView::on_create_signal), this);
}

GtkWidget* WebView::on_create_signal(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  CreateFn create = self->on_create_;
  return create ? create(view) : nullptr;
}

WebView::~WebView() {
  lifetime_.end();  // answers still on their way become no-ops
  message_signal_.reset();
  load_signal_.reset();
  failed_signal_.reset();
  failed_tls_signal_.reset();
  policy_signal_.reset();
  draw_signal_.reset();
  terminated_signal_.reset();
  permission_signal_.reset();
  query_signal_.reset();
  create_signal_.reset();
  if (content_ && bridge_registered_) {
    const std::string handler(bridge::handler_name);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), handler.c_str(),
                                                                           bridge_world);
  }
}

gboolean WebView::on_draw(GtkWidget* /*widget*/, cairo_t* cr, gpointer self) {
  const GdkRGBA& c = *static_cast<WebView*>(self)->background_;
  cairo_save(cr);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the engine draws its frame over it
}

void WebView::load(std::string_view url) {
  error_page_requested_ = false;  // a built-in page not yet shown is superseded
  webkit_web_view_load_uri(view_.get(), std::string(url).c_str());
}

void WebView::show_error_page(std::string_view html, std::string_view failing_uri) {
  error_page_requested_ = true;
  webkit_web_view_load_alternate_html(view_.get(), std::string(html).c_str(), std::string(failing_uri).c_str(),
                                      nullptr);
}

void WebView::reload(bool bypass_cache) {
  WebKitWebView* view = view_.get();
  // A built-in page stands for its address: that address is loaded again.
  if (std::exchange(error_page_requested_, false) || error_page_shown_) {
    if (const auto address = uri()) webkit_web_view_load_uri(view, address->c_str());
    return;
  }
  // A web process that stopped answering would never run the reload: it is ended, and the view
  // starts a new one for the page.
  if (!webkit_web_view_get_is_web_process_responsive(view)) {
    const std::optional<std::string> address = uri();
    webkit_web_view_terminate_web_process(view);
    if (address) webkit_web_view_load_uri(view, address->c_str());
    return;
  }
  if (bypass_cache) webkit_web_view_reload_bypass_cache(view);
  else webkit_web_view_reload(view);
}

void WebView::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebView::set_zoom(double factor) { webkit_web_view_set_zoom_level(view_.get(), factor); }

std::optional<std::string> WebView::uri() const {
  const char* u = webkit_web_view_get_uri(view_.get());
  if (!u || !*u) return std::nullopt;
  return std::string(u);
}

bool WebView::devtools_open() const {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_.get());
  return webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector) != nullptr;
}

void WebView::set_devtools_open(bool open) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_.get());
  if (open) webkit_web_inspector_show(inspector);
  else webkit_web_inspector_close(inspector);
}

ReplyFn WebView::make_reply(WebKitScriptMessageReply* reply, JSCContext* context) const {
  // Whatever thread drops the last copy, the WebKit objects are released on the main thread.
  const std::thread::id main = main_;
  auto* raw = new PendingAnswer{ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply)),
                                context ? glib::Object<JSCContext>::ref(context)
                                        : glib::Object<JSCContext>::adopt(jsc_context_new()),
                                lifetime_.watch()};
  std::shared_ptr<PendingAnswer> pending(raw, [main](PendingAnswer* p) {
    if (std::this_thread::get_id() == main) delete p;
    else g_idle_add_full(G_PRIORITY_DEFAULT, free_pending_answer, p, nullptr);
  });
  return [pending, main](Reply r) {
    std::string text = encode_reply(r);
    if (std::this_thread::get_id() == main) {
      pending->answer(text);
      return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_answer_job, new AnswerJob{pending, std::move(text)}, free_answer_job);
  };
}

gboolean WebView::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (self->error_page_shown_) {
    self->make_reply(reply, value ? jsc_value_get_context(value) : nullptr)(
        Reply{false, "the built-in page has no bridge"});
    return TRUE;
  }
  std::string body;
  if (value && jsc_value_is_string(value)) {
    glib::Unique<char> text(jsc_value_to_string(value));
    if (text) body = text.get();
  }
  // The handler may close this window: nothing of `self` is used after the call.
  MessageFn forward = self->on_message_;
  forward(std::move(body), self->make_reply(reply, value ? jsc_value_get_context(value) : nullptr));
  return TRUE;
}

void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->load_failed_ = false;
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->error_page_shown_ = std::exchange(self->error_page_requested_, false);
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Neither a load that failed nor the built-in page shown for it is a page that loaded.
  if (std::exchange(self->load_failed_, false) || self->error_page_shown_) return;
  self->engine_.first_page_shown();
  const char* u = webkit_web_view_get_uri(view);
  LoadedFn forward = self->on_loaded_;
  forward(u ? std::string(u) : std::string());
}

void WebView::report_failure(LoadFailure failure) {
  load_failed_ = true;
  // The listener may show a built-in page or close the window: nothing of `this` is used after.
  FailedFn forward = on_failed_;
  if (forward) forward(std::move(failure));
}

gboolean WebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const auto kind = error ? classify_load_error(error->domain, error->code) : LoadFailureKind::other;
  if (!kind) {
    self->load_failed_ = true;  // cancelled: nothing to show, and no page loaded either
    return TRUE;
  }
  self->report_failure(LoadFailure{failing_uri ? failing_uri : "", *kind,
                                   error && error->message ? error->message : "the page could not be loaded"});
  return TRUE;
}

// A certificate problem is never passed over: the load stays failed and is reported as such.
gboolean WebView::on_load_failed_tls(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                     gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->report_failure(LoadFailure{failing_uri ? failing_uri : "", LoadFailureKind::tls, tls_error_text(errors)});
  return TRUE;
}

namespace {

// "scheme://host[:port]" of `uri`, or "null" when it has no such origin.
std::string origin_of(const char* uri) {
  if (!uri || !*uri) return "null";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (!origin) return "null";
  glib::Unique<char> text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  return text && *text.get() ? std::string(text.get()) : std::string("null");
}

std::vector<Permission> wants_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {Permission::display_capture};
    std::vector<Permission> wants;
    if (webkit_user_media_permission_is_for_audio_device(media)) wants.push_back(Permission::microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) wants.push_back(Permission::camera);
    if (!wants.empty()) return wants;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {Permission::geolocation};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {Permission::clipboard_read};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {Permission::pointer_lock};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {Permission::device_info};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {Permission::media_keys};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {Permission::notifications};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {Permission::website_data};
  return {Permission::other};
}

Permission permission_named(std::string_view name) {
  for (Permission p : {Permission::microphone, Permission::camera, Permission::display_capture,
                       Permission::geolocation, Permission::clipboard_read, Permission::notifications})
    if (to_string(p) == name) return p;
  return Permission::other;
}

struct QueryDeleter {
  void operator()(WebKitPermissionStateQuery* q) const { webkit_permission_state_query_unref(q); }
};

}  // namespace

void WebView::report(EngineEvent event) {
  // The listener may close the window: nothing of `this` is used after.
  EngineFn forward = on_engine_;
  if (forward) forward(std::move(event));
}

void WebView::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const char* u = webkit_web_view_get_uri(view);
  WebProcessEnd end = WebProcessEnd::crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WebProcessEnd::memory_limit;
  else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = WebProcessEnd::terminated;
  self->report(WebProcessGone{u ? std::string(u) : std::string(), end});
}

gboolean WebView::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  auto held = glib::Object<WebKitPermissionRequest>::ref(request);
  Answer<bool> allow([held](bool yes) {
    if (yes) webkit_permission_request_allow(held.get());
    else webkit_permission_request_deny(held.get());
  }, false);
  // The engine says nothing of the frame that asked; a frame of another origin can ask only for
  // what the page delegated to it, so the page's origin is the one that decides.
  self->report(PermissionRequest{origin_of(webkit_web_view_get_uri(view)), wants_of(request), std::move(allow)});
  return TRUE;
}

gboolean WebView::on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  std::shared_ptr<WebKitPermissionStateQuery> held(webkit_permission_state_query_ref(query), QueryDeleter{});
  std::string origin = "null";
  if (WebKitSecurityOrigin* o = webkit_permission_state_query_get_security_origin(query)) {
    glib::Unique<char> text(webkit_security_origin_to_string(o));
    if (text && *text.get()) origin = text.get();
  }
  const char* name = webkit_permission_state_query_get_name(query);
  Answer<PermissionState> state([held](PermissionState s) {
    webkit_permission_state_query_finish(held.get(), s == PermissionState::granted  ? WEBKIT_PERMISSION_STATE_GRANTED
                                                     : s == PermissionState::denied ? WEBKIT_PERMISSION_STATE_DENIED
                                                                                    : WEBKIT_PERMISSION_STATE_PROMPT);
  }, PermissionState::prompt);
  self->report(PermissionQuery{std::move(origin), permission_named(name ? name : ""), std::move(state)});
  return TRUE;
}

namespace {

// What the engine shows itself; anything else it cannot show (a blank window would be left).
bool engine_scheme(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "about", "data", "blob", "file"})
    if (scheme == s) return true;
  return false;
}

}  // namespace

// Navigations of the web view: the framework's internal addresses are refused (nothing serves them
// here); an address of a scheme the engine cannot show (mailto:, tel:, …) goes to the system's
// default handler and the page stays, as a browser does. Never file: or javascript: that way.
gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the engine cannot show, and what the server sends as an attachment, is downloaded
    // (left to itself the engine drops the first and may write the second over a file).
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    bool attachment = false;
    if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr) {
      char* disposition = nullptr;
      if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
      g_free(disposition);
    }
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return FALSE;
  if (bridge::is_internal_address(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  glib::Unique<char> scheme(g_uri_parse_scheme(uri));
  if (!scheme) return FALSE;
  const std::string s(scheme.get());
  // A link the user clicked that asks for a window of its own (target "_blank") opens in the
  // default browser, as the pages' link script has it where the bridge is; scripts' window.open
  // and forms with a target get a popup of the program's.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      (s == "http" || s == "https")) {
    webkit_policy_decision_ignore(decision);
    // Alt+click is the page's and the engine's (no window, no handler), as the link script has it.
    const bool alt = (webkit_navigation_action_get_modifiers(action) & GDK_MOD1_MASK) != 0;
    if (webkit_navigation_action_is_user_gesture(action) && !alt) {
      glib::OutPtr<GError> error;
      g_app_info_launch_default_for_uri(uri, nullptr, error.out());
    }
    return TRUE;
  }
  if (engine_scheme(s) || s == "javascript") return FALSE;
  webkit_policy_decision_ignore(decision);
  // Only for a user's own navigation (a click), never for what a script does unasked.
  if (webkit_navigation_action_is_user_gesture(action)) {
    glib::OutPtr<GError> error;  // nothing to tell: the page asked for nothing
    g_app_info_launch_default_for_uri(uri, nullptr, error.out());
  }
  return TRUE;
}

}  // namespace fw::gtk
