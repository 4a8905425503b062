// One WebKitWebView with the window's scripts, the bridge's message handler in its private script
// world, and the answers to bridge calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/core/backend.hpp"

namespace fw::gtk {

// Script world of the bridge's private half; the page's own scripts cannot reach it.
inline constexpr const char* bridge_world = "desktop-bridge";

class WebView {
 public:
  // A bridge call's body (JSON text as the private half sent it) and its answer.
  using MessageFn = std::function<void(std::string body, ReplyFn reply)>;
  using LoadedFn = std::function<void(std::string uri)>;

  // `main` is the thread the GTK loop runs on: answers given elsewhere are carried there.
  static Result<std::unique_ptr<WebView>> create(const WindowSpec& spec, std::thread::id main,
                                                 MessageFn on_message, LoadedFn on_loaded);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

  void load(std::string_view url);
  void eval(std::string_view script);
  void set_zoom(double factor);
  std::optional<std::string> uri() const;
  bool devtools_open() const;
  void set_devtools_open(bool open);

 private:
  struct Lease {};  // alive as long as the web view; pending answers hold it weakly

  WebView(std::thread::id main, MessageFn on_message, LoadedFn on_loaded);
  ReplyFn make_reply(WebKitScriptMessageReply* reply, JSCContext* context) const;

  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  std::thread::id main_;
  MessageFn on_message_;
  LoadedFn on_loaded_;
  std::shared_ptr<Lease> lease_ = std::make_shared<Lease>();

  Ref<WebKitUserContentManager> content_;
  Ref<WebKitSettings> settings_;
  Ref<WebKitWebView> view_;
  // Declared after the objects they are connected to, so they are cut first.
  SignalConnection message_signal_;
  SignalConnection load_signal_;
  SignalConnection policy_signal_;
};

}  // namespace fw::gtk
