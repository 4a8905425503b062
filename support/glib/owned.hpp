// Owning handles for GLib, GObject and GIO values, and an adaptor for the out-parameters GLib
// calls fill in. Every free and unref of the program happens here.
//
//   Object<T>     one strong reference to a GObject: a copy takes another, destruction drops it.
//                 Made with adopt (the caller's reference is taken over), ref (a reference of its
//                 own) or ref_sink (a new floating object, e.g. a widget, is sunk).
//   Unique<T>     sole ownership of a GLib value released by its own function (Free<T> names it):
//                 gchar* (g_free), gchar** (g_strfreev), GError, GVariant, ...
//   Variant       Unique<GVariant>: Variant(p) adopts a full reference; sink(p) takes a floating one.
//   OutPtr<T>     the slot a call fills in (GError**, gchar**, gchar***), owned afterwards:
//                   OutPtr<GError> error;
//                   if (!g_file_get_contents(path, text.out(), nullptr, error.out())) use(error->message);
//   UniqueWith<T, release>  the same for another library's values (release is that library's unref).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace support::glib {

// A deleter calling `release` on what it is given (never null: unique_ptr skips null).
template <auto release>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    release(p);
  }
};

// How a GLib value is released. Left undefined for any other type: an owner of an unlisted type
// does not compile rather than freeing with the wrong function.
template <class T>
struct Free;
template <>
struct Free<char> : FreeWith<g_free> {};
template <>
struct Free<char*> : FreeWith<g_strfreev> {};  // a null-terminated string vector
template <>
struct Free<GError> : FreeWith<g_error_free> {};
template <>
struct Free<GVariant> : FreeWith<g_variant_unref> {};
template <>
struct Free<GVariantIter> : FreeWith<g_variant_iter_free> {};
template <>
struct Free<GKeyFile> : FreeWith<g_key_file_free> {};
template <>
struct Free<GBytes> : FreeWith<g_bytes_unref> {};
template <>
struct Free<GUri> : FreeWith<g_uri_unref> {};
template <>
struct Free<GMainContext> : FreeWith<g_main_context_unref> {};
template <>
struct Free<GMainLoop> : FreeWith<g_main_loop_unref> {};
template <>
struct Free<GDBusNodeInfo> : FreeWith<g_dbus_node_info_unref> {};
template <>
struct Free<GSource> : FreeWith<g_source_unref> {};
template <>
struct Free<GList> : FreeWith<g_list_free> {};  // the links only: the elements stay their owners'

template <class T>
using Unique = std::unique_ptr<T, Free<T>>;

template <class T, auto release>
using UniqueWith = std::unique_ptr<T, FreeWith<release>>;

using Variant = Unique<GVariant>;

// Owns a value that may be floating (what g_variant_new and its kind return): the floating
// reference is sunk. Of a value that is not floating, a reference of its own is taken.
inline Variant sink(GVariant* value) { return Variant(value != nullptr ? g_variant_ref_sink(value) : nullptr); }

// One strong reference to a GObject of type T (or a type derived from GObject and cast to T).
template <class T>
class Object {
 public:
  Object() = default;
  Object(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): an empty handle

  // Takes over the reference the caller holds (a call's full-transfer return value).
  [[nodiscard]] static Object adopt(T* object) noexcept { return Object(object); }
  // Takes a reference of its own to an object someone else keeps.
  [[nodiscard]] static Object ref(T* object) noexcept {
    return Object(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }
  // Sinks the floating reference of a new GInitiallyUnowned object (a widget), which becomes
  // this handle's; of an object that is not floating, takes a reference of its own.
  [[nodiscard]] static Object ref_sink(T* object) noexcept {
    return Object(object != nullptr ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
  }

  Object(const Object& other) noexcept
      : object_(other.object_ != nullptr ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  Object(Object&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Object& operator=(Object other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Object() { reset(); }

  void reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  // Hands the reference over to the caller (for a full-transfer argument or return value).
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  friend bool operator==(const Object& handle, std::nullptr_t) noexcept { return handle.object_ == nullptr; }

 private:
  explicit Object(T* object) noexcept : object_(object) {}

  T* object_ = nullptr;
};

// The object a weak reference still points to, held strongly; empty once it has been finalized.
template <class T>
Object<T> strong(GWeakRef* weak) {
  return Object<T>::adopt(static_cast<T*>(g_weak_ref_get(weak)));
}

// The slot for a T* that a call fills in, owning what it holds. out() frees what an earlier call
// left first, so one adaptor may serve several calls in turn (GLib wants a GError** to be empty).
template <class T>
class OutPtr {
 public:
  OutPtr() = default;
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  ~OutPtr() { reset(); }

  [[nodiscard]] T** out() noexcept {
    reset();
    return &value_;
  }

  T* get() const noexcept { return value_; }
  T* operator->() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != nullptr; }

  // Moves what the slot holds into an owner of its own.
  [[nodiscard]] Unique<T> take() noexcept { return Unique<T>(std::exchange(value_, nullptr)); }
  void reset() noexcept {
    if (T* value = std::exchange(value_, nullptr)) Free<T>{}(value);
  }

 private:
  T* value_ = nullptr;
};

// A signal handler connected for as long as the handle lives (or until reset()). The instance
// must still exist when the handle goes or is reset.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(instance), id_(g_signal_connect(instance, signal, callback, data)) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }

  void reset() noexcept {
    if (instance_ != nullptr && id_ != 0 && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace support::glib
