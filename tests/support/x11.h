#pragma once
// What a user and the window manager see of the program under test, read
// from the X server; and the user's clicks, made with xdotool.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The 32-bit items of a window's property, at most maxItems, as Xlib hands
// them over: as longs, sign-extended; empty when the window has none.
std::vector<long> CardinalProperty(Display* display, Window w, const char* name,
                                   long maxItems = 64);

class XSession {
 public:
  XSession();  // on $DISPLAY
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  Display* display() const { return display_; }

  // Client windows (those with WM_STATE or a title) of a process, by _NET_WM_PID.
  std::vector<Window> WindowsOf(int pid) const;
  // The first mapped top-level window of the process titled exactly so.
  std::optional<Window> FindWindow(int pid, const std::string& title) const;
  // Waits up to ms for FindWindow to find it mapped (viewable).
  std::optional<Window> WaitForWindow(int pid, const std::string& title, int ms) const;
  // The process's small window embedded in the tray (the tray icon), if any.
  std::optional<Window> FindTrayIcon(int pid) const;

  // Every window on the screen, the root's descendants in any order.
  std::vector<Window> AllWindows() const;
  Window Parent(Window w) const;
  std::vector<Window> Children(Window w) const;

  std::string Title(Window w) const;
  bool Viewable(Window w) const;
  // Waits up to ms until the window's viewable state is as wanted.
  bool WaitViewable(Window w, bool viewable, int ms) const;
  // The window's client area in root coordinates.
  Rect Geometry(Window w) const;
  // The window manager's frame around the window (root coordinates).
  Rect FrameGeometry(Window w) const;
  // A 32-bit CARDINAL-style property as numbers (empty when missing).
  std::vector<long> CardinalProperty(Window w, const char* name) const;
  // WM_NORMAL_HINTS min and max size.
  bool SizeHints(Window w, int& minW, int& minH, int& maxW, int& maxH) const;
  // The pixel at a root position, as 0xRRGGBB.
  unsigned long Pixel(int x, int y) const;
  // The pixels of a root area, row by row, as 0xRRGGBB (empty when the
  // area is off the screen).
  std::vector<unsigned long> Pixels(const Rect& area) const;
  // How many pixels of a root area have exactly that colour (0xRRGGBB).
  int CountPixels(const Rect& area, unsigned long rgb) const;
  // The text a selection (such as "PRIMARY") holds, as UTF-8, asked of its
  // owner as a pasting program asks; nullopt when there is none within ms.
  std::optional<std::string> SelectionText(const char* selection, int ms) const;
  // Asks the window to close, as the window manager's close button does.
  void RequestClose(Window w) const;
  void Sync() const;

 private:
  Display* display_ = nullptr;
};

// xdotool: move the pointer to a root position and click a button.
void ClickAt(int x, int y, int button = 1);
// xdotool: gives a top-level window the focus and types a key into it.
void PressKey(Window w, const std::string& key);
// xdotool: move a top-level window (its frame) to a root position.
void MoveWindow(Window w, int x, int y);

}  // namespace testing_support
