#pragma once
// Owners for the C handles the program holds: GLib memory, bytes and errors,
// GObjects and weak references to them, top-level widgets, cairo contexts,
// Pango font descriptions, tree paths, event copies, the XML parser, file
// descriptors, main-loop sources and signal connections. Every handle is
// given back by its owner, so no other file (but owners.cpp) frees, unrefs,
// removes or disconnects by hand.

#include <expat.h>
#include <glib-object.h>
#include <unistd.h>

#include <memory>
#include <type_traits>
#include <utility>

// The drawing and toolkit types, declared here so that this header needs
// GLib alone (the file readers and the HTTP client are built without the
// toolkit); their owners are defined beside the toolkit, in owners.cpp.
typedef struct _cairo cairo_t;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _GtkTreePath GtkTreePath;
typedef union _GdkEvent GdkEvent;

namespace platform {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Owns one reference of a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference of its own to an object someone else holds.
template <typename T>
GObjectPtr<T> AddRef(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// Owns memory from g_malloc (g_strdup, g_locale_to_utf8, ...).
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct CairoDestroy {
  void operator()(cairo_t* cr) const;
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const;
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

struct XmlParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using XmlParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, XmlParserFree>;

// Destroys a widget that no container holds: a top-level window.
struct WidgetDestroy {
  void operator()(void* widget) const;
};
template <typename T>
using WidgetPtr = std::unique_ptr<T, WidgetDestroy>;

struct TreePathFree {
  void operator()(GtkTreePath* path) const;
};
using TreePathPtr = std::unique_ptr<GtkTreePath, TreePathFree>;

struct EventFree {
  void operator()(GdkEvent* event) const;
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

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
