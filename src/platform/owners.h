#pragma once
// Owners for the C handles the program holds: GLib memory, bytes and errors,
// GObjects and weak references to them, top-level widgets, cairo contexts,
// Pango font descriptions, tree paths, file descriptors, main-loop sources
// and signal connections. Every handle is given back by its owner, so no
// other file (but owners.cpp) frees, unrefs, removes or disconnects by hand.

#include <glib-object.h>
#include <unistd.h>

#include <memory>
#include <utility>

// The drawing and toolkit types and the functions that free them, declared
// here so that this header needs GLib alone (the file readers and the HTTP
// client are built without the toolkit).
typedef struct _cairo cairo_t;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _GtkTreePath GtkTreePath;
extern "C" {
void cairo_destroy(cairo_t* cr);
void pango_font_description_free(PangoFontDescription* desc);
void gtk_tree_path_free(GtkTreePath* path);
}

namespace platform {

// A deleter that hands the pointer to one C function. A unique_ptr calls it
// only for a pointer that is not null.
template <auto Free>
struct FreeWith {
  void operator()(auto* p) const { Free(p); }
};

// Owns one reference of a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

// Takes a reference of its own to an object someone else holds.
template <typename T>
GObjectPtr<T> AddRef(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Owns memory from g_malloc (g_strdup, g_locale_to_utf8, ...).
using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using CairoPtr = std::unique_ptr<cairo_t, FreeWith<cairo_destroy>>;
using FontDescriptionPtr =
    std::unique_ptr<PangoFontDescription, FreeWith<pango_font_description_free>>;
using TreePathPtr = std::unique_ptr<GtkTreePath, FreeWith<gtk_tree_path_free>>;

// Destroys a widget that no container holds: a top-level window.
struct WidgetDestroy {
  void operator()(void* widget) const;
};
template <typename T>
using WidgetPtr = std::unique_ptr<T, WidgetDestroy>;

// A main-loop source id that is removed when its owner goes.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  SourceId& operator=(SourceId&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~SourceId() { reset(); }
  void reset() {
    if (id_) g_source_remove(std::exchange(id_, 0));
  }
  // Forget the id without removing it: for a source whose callback ends it.
  void release() { id_ = 0; }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A pointer to an object someone else owns, cleared when the object goes.
template <typename T>
class WeakRef {
 public:
  WeakRef() = default;
  explicit WeakRef(T* object) { Watch(object); }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;
  WeakRef(WeakRef&& o) noexcept { Watch(o.reset()); }
  WeakRef& operator=(WeakRef&& o) noexcept {
    if (this != &o) {
      reset();
      Watch(o.reset());
    }
    return *this;
  }
  ~WeakRef() { reset(); }
  // Stops watching; returns the object, or null if it has gone.
  T* reset() {
    T* object = std::exchange(object_, nullptr);
    if (object)
      g_object_remove_weak_pointer(G_OBJECT(object), reinterpret_cast<gpointer*>(&object_));
    return object;
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void Watch(T* object) {
    object_ = object;
    if (object_)
      g_object_add_weak_pointer(G_OBJECT(object_), reinterpret_cast<gpointer*>(&object_));
  }

  T* object_ = nullptr;
};

// A signal handler that is disconnected when its owner goes. The object it
// is connected to may go first; an object that is destroyed but still
// referenced has dropped its handlers already, which is asked before
// disconnecting.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id)
      : instance_(static_cast<GObject*>(instance)), id_(id) {}
  SignalConnection(SignalConnection&& o) noexcept
      : instance_(std::move(o.instance_)), id_(std::exchange(o.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      reset();
      instance_ = std::move(o.instance_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { reset(); }

  void reset() {
    GObject* instance = instance_.reset();
    const gulong id = std::exchange(id_, 0);
    if (instance && id && g_signal_handler_is_connected(instance, id))
      g_signal_handler_disconnect(instance, id);
  }

 private:
  WeakRef<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace platform
