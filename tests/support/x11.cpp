/*
 * Reads through one Xlib connection what the program under test shows: its windows, found by
 * walking the window tree from the root and matching _NET_WM_PID, with their titles, mapped state,
 * geometry, size hints, screen pixels and selection text. It also sends close requests, and it
 * moves the pointer and types keys by running xdotool through the shell. XSession owns the display
 * opened in its constructor and swaps in an error handler that ignores X errors for its lifetime.
 * The waiting helpers poll every 20 ms against glib's monotonic clock, checking at least once even
 * when ms is 0.
 */
#include "support/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testing_support {

namespace {
// xdotool failures reach the test as exceptions: any nonzero status from std::system, including a
// shell that could not run the command, throws with the command text.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}
}  // namespace

namespace {
// Windows of the program come and go while a test looks at them: a request
// on one that is gone is no error of the test.
int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}
using XErrorHandlerFn = int (*)(Display*, XErrorEvent*);
// The handler in place before an XSession was built, put back by its destructor; one global shared
// by every session.
XErrorHandlerFn previousHandler = nullptr;
}  // namespace

XSession::XSession() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("no X display");
  // The handler is process-wide and returns 0 for every error, so a request on a vanished window
  // only fails its own call instead of reaching Xlib's default handler, which exits.
  previousHandler = XSetErrorHandler(IgnoreXErrors);
}

XSession::~XSession() {
  XCloseDisplay(display_);
  XSetErrorHandler(previousHandler);
}

void XSession::Sync() const {
  XSync(display_, False);
}

// only_if_exists is True, so a name the server has never interned gives an empty result without
// creating the atom. Only format 32 is accepted: Xlib stores such items as longs, which is why
// count longs are copied. Other formats, a missing property or a failed request give an empty
// vector, and items past maxItems are dropped.
std::vector<long> CardinalProperty(Display* display, Window w, const char* name, long maxItems) {
  Atom atom = XInternAtom(display, name, True);
  std::vector<long> values;
  if (atom == None) return values;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, w, atom, 0, maxItems, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    auto* longs = reinterpret_cast<long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

std::vector<long> XSession::CardinalProperty(Window w, const char* name) const {
  return testing_support::CardinalProperty(display_, w, name);
}

std::string XSession::Title(Window w) const {
  // Only a property of type UTF8_STRING yields text; a property of another type returns no items,
  // so the title stays empty. Titles are cut after 1024 32-bit units, that is 4096 bytes.
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display_, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

std::vector<Window> XSession::Children(Window w) const {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<Window> found;
  // A failed query leaves the result empty, so callers walking the tree skip that window.
  if (XQueryTree(display_, w, &root, &parent, &children, &n)) {
    found.assign(children, children + n);
    if (children) XFree(children);
  }
  return found;
}

Window XSession::Parent(Window w) const {
  Window root, parent = 0, *children = nullptr;
  unsigned int n = 0;
  // 0 means the query failed, for example because the window is gone.
  if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent;
}

// Depth-first with an explicit stack. The root itself is not in the result, only its descendants.
std::vector<Window> XSession::AllWindows() const {
  std::vector<Window> found;
  std::vector<Window> pending{DefaultRootWindow(display_)};
  while (!pending.empty()) {
    const Window w = pending.back();
    pending.pop_back();
    for (Window child : Children(w)) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

// Unlike AllWindows, the root is checked too. A window matches when the first item of its
// _NET_WM_PID equals pid, at any depth of the tree.
std::vector<Window> XSession::WindowsOf(int pid) const {
  std::vector<Window> found;
  std::vector<Window> pending{DefaultRootWindow(display_)};
  while (!pending.empty()) {
    Window w = pending.back();
    pending.pop_back();
    auto pids = CardinalProperty(w, "_NET_WM_PID");
    if (!pids.empty() && pids[0] == pid) found.push_back(w);
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) pending.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return found;
}

bool XSession::Viewable(Window w) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
}

// The first match in WindowsOf's stack order is returned, so with several equal windows the choice
// follows that order.
std::optional<Window> XSession::FindWindow(int pid, const std::string& title) const {
  // The tray icon's window carries the program's name as well, but it is
  // embedded in the tray, no top-level window.
  for (Window w : WindowsOf(pid))
    if (Title(w) == title && Viewable(w) && CardinalProperty(w, "_XEMBED_INFO").empty()) return w;
  return std::nullopt;
}

std::optional<Window> XSession::WaitForWindow(int pid, const std::string& title, int ms) const {
  // Deadline in microseconds: ms 500 ends 500000 µs after the start.
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  do {
    if (auto w = FindWindow(pid, title)) return w;
    g_usleep(20000);
  } while (g_get_monotonic_time() < end);
  return std::nullopt;
}

std::optional<Window> XSession::FindTrayIcon(int pid) const {
  // The icon is a small plug window inside the tray host's window.
  for (Window w : WindowsOf(pid)) {
    if (!Viewable(w)) continue;
    Rect r = Geometry(w);
    // The 64-pixel limit and _XEMBED_INFO together separate the embedded icon from the program's
    // top-level windows.
    if (r.width <= 64 && r.height <= 64 && !CardinalProperty(w, "_XEMBED_INFO").empty()) return w;
  }
  return std::nullopt;
}

bool XSession::WaitViewable(Window w, bool viewable, int ms) const {
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  do {
    if (Viewable(w) == viewable) return true;
    g_usleep(20000);
  } while (g_get_monotonic_time() < end);
  return false;
}

// A window whose attributes cannot be read gives an all-zero Rect. The position is the window's
// origin translated to root coordinates, so reparenting by the window manager does not matter.
Rect XSession::Geometry(Window w) const {
  XWindowAttributes attributes;
  Rect r;
  if (!XGetWindowAttributes(display_, w, &attributes)) return r;
  Window child;
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &r.x, &r.y, &child);
  r.width = attributes.width;
  r.height = attributes.height;
  return r;
}

// Frame extents widen the client area. For example geometry 100,100 400x300 with extents 2,2,24,2
// gives 98,76 404x326. Anything but exactly four items leaves the client area as it is.
Rect XSession::FrameGeometry(Window w) const {
  Rect r = Geometry(w);
  auto extents = CardinalProperty(w, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  if (extents.size() == 4) {
    r.x -= int(extents[0]);
    r.y -= int(extents[2]);
    r.width += int(extents[0] + extents[1]);
    r.height += int(extents[2] + extents[3]);
  }
  return r;
}

bool XSession::SizeHints(Window w, int& minW, int& minH, int& maxW, int& maxH) const {
  XSizeHints hints;
  long supplied;
  if (!XGetWMNormalHints(display_, w, &hints, &supplied)) return false;
  // Both a minimum and a maximum must be present; on false the out parameters are left untouched.
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return false;
  minW = hints.min_width;
  minH = hints.min_height;
  maxW = hints.max_width;
  maxH = hints.max_height;
  return true;
}

unsigned long XSession::Pixel(int x, int y) const {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  // ~0ul lies outside 0..0xFFFFFF, so a failed read is never taken for a colour.
  if (!image) return ~0ul;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

std::vector<unsigned long> XSession::Pixels(const Rect& area) const {
  std::vector<unsigned long> pixels;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                            unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  // Row-major: pixel (x, y) of the area sits at index y * width + x.
  pixels.reserve(size_t(area.width) * size_t(area.height));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return pixels;
}

int XSession::CountPixels(const Rect& area, unsigned long rgb) const {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                            unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
  // -1 tells a failed read apart from an area with no pixel of that colour.
  if (!image) return -1;
  int count = 0;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x)
      if ((XGetPixel(image, x, y) & 0xFFFFFF) == rgb) ++count;
  XDestroyImage(image);
  return count;
}

namespace {

// Waits up to the deadline for an event of that type on w.
bool WaitForEvent(Display* display, Window w, int type, XEvent& event, gint64 deadline) {
  do {
    if (XCheckTypedWindowEvent(display, w, type, &event)) return true;
    g_usleep(5000);
  } while (g_get_monotonic_time() < deadline);
  return false;
}

}  // namespace

std::optional<std::string> XSession::SelectionText(const char* selection, int ms) const {
  const gint64 deadline = g_get_monotonic_time() + gint64(ms) * 1000;
  // An unmapped 1x1 window serves as the requestor that receives the property; PropertyChangeMask
  // is needed to see the pieces of an INCR transfer.
  const Window requestor =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, requestor, PropertyChangeMask);
  const Atom property = XInternAtom(display_, "KELVANE_TEST_SELECTION", False);
  const Atom incr = XInternAtom(display_, "INCR", False);
  XConvertSelection(display_, XInternAtom(display_, selection, False),
                    XInternAtom(display_, "UTF8_STRING", False), property, requestor, CurrentTime);
  std::optional<std::string> text;
  XEvent event;
  // Reads and deletes the property: its type, and its bytes appended to text.
  auto take = [&](Atom& type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Passing True deletes the property after reading; under INCR this deletion tells the owner to
    // write the next piece. The length of 1 << 24 32-bit units takes any realistic piece whole.
    if (XGetWindowProperty(display_, requestor, property, 0, 1 << 24, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success)
      return 0ul;
    // The byte count is returned even for the INCR announcement, so the loop below tells an empty
    // end piece (0) from other pieces.
    const unsigned long bytes = items * unsigned(format / 8);
    if (type != incr && data) text->append(reinterpret_cast<char*>(data), bytes);
    if (data) XFree(data);
    return bytes;
  };
  if (WaitForEvent(display_, requestor, SelectionNotify, event, deadline) &&
      event.xselection.property != 0) {
    text.emplace();
    // The owner's writes of the property so far are in the answer already.
    while (XCheckTypedWindowEvent(display_, requestor, PropertyNotify, &event)) {
    }
    Atom type = 0;
    take(type);
    if (type == incr) {
      // A large text comes in pieces: each new value of the property is the
      // next piece, an empty one the end.
      for (;;) {
        // When time runs out, the partial text is dropped and the result is nullopt.
        if (!WaitForEvent(display_, requestor, PropertyNotify, event, deadline)) {
          text.reset();
          break;
        }
        // PropertyDelete events caused by this side's own reads are skipped here.
        if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
        if (take(type) == 0) break;
      }
    }
  }
  // The requestor window is destroyed on every path, after success, refusal or timeout alike.
  XDestroyWindow(display_, requestor);
  return text;
}

void XSession::RequestClose(Window w) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With NoEventMask the event goes to the client that created w. XFlush sends it at once, since
  // nothing here waits for an answer.
  XSendEvent(display_, w, False, NoEventMask, &event);
  XFlush(display_);
}

void ClickAt(int x, int y, int button) {
  // No --sync: it waits for a motion event that never comes when the pointer
  // is there already.
  Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.05 click " +
      std::to_string(button));
}

void PressKey(Window w, const std::string& key) {
  // The 0.2 s pause gives the window manager time to move the focus before the key goes out;
  // --clearmodifiers keeps held modifiers from changing the key.
  Run("xdotool windowactivate " + std::to_string(w) + " sleep 0.2 key --clearmodifiers " + key);
}

void MoveWindow(Window w, int x, int y) {
  Run("xdotool windowmove " + std::to_string(w) + " " + std::to_string(x) + " " +
      std::to_string(y));
}

}  // namespace testing_support
