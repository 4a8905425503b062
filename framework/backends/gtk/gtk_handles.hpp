// Typed owning handles for the GLib, GObject, GTK and WebKit objects the backend keeps.
#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace fw::gtk {

// One strong reference to a GObject; the reference is dropped when the handle goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns (a full-transfer return value).
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own; a floating reference (a new widget) is sunk.
  static Ref share(T* p) {
    Ref r;
    if (p) r.p_ = static_cast<T*>(g_object_ref_sink(p));
    return r;
  }
  Ref(const Ref& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct UserScriptDeleter {
  void operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

struct ScriptMessageReplyDeleter {
  void operator()(WebKitScriptMessageReply* p) const { webkit_script_message_reply_unref(p); }
};
using ScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyDeleter>;

struct ErrorDeleter {
  void operator()(GError* p) const { g_error_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct BytesDeleter {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesDeleter>;

// A signal connection that is cut when the handle goes (or when reset() is called).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(instance), id_(g_signal_connect(instance, signal, callback, data)) {}
  SignalConnection(SignalConnection&& o) noexcept
      : instance_(std::exchange(o.instance_, nullptr)), id_(std::exchange(o.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      reset();
      instance_ = std::exchange(o.instance_, nullptr);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }

  void reset() {
    if (instance_ && id_ != 0 && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace fw::gtk
