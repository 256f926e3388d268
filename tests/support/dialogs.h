#pragma once
// Answers the modal dialogs that the program under test puts up, from inside
// the same process: a main-loop source looks for the dialog, records what it
// shows and presses a button.

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A window's _NET_WM_ICON as the X server holds it (width, height, then one
// ARGB value per pixel, row by row); empty when it has none.
std::vector<unsigned long> WindowIcon(void* gtkWindow);
// The _NET_WM_ICON value of one picture (a GdkPixbuf).
std::vector<unsigned long> IconValue(void* pixbuf);

// The icon of a window's WM_HINTS, as window managers that predate
// _NET_WM_ICON read it: the size of its pixmap and its mask, row by row (true
// where the icon is drawn); 0 by 0 when the hints name no pixmap, no mask
// when they name none.
struct HintsIcon {
  int width = 0;
  int height = 0;
  std::vector<bool> mask;
  bool operator==(const HintsIcon&) const = default;
};
HintsIcon WindowHintsIcon(void* gtkWindow);
// That of one picture (a GdkPixbuf): its size, drawn where at least half opaque.
HintsIcon HintsIconValue(void* pixbuf);

struct SeenDialog {
  std::string title;
  std::string text;
  int messageType = -1;  // GtkMessageType
  bool hasOk = false;
  bool hasCancel = false;
  bool okIsDefault = false;
  std::vector<unsigned long> icon;  // its _NET_WM_ICON, as the window manager reads it
  HintsIcon hintsIcon;              // the icon of its WM_HINTS
};

// The text a dialog shows: its visible labels and text views, one per line.
std::string ShownText(void* dialog);

class DialogAnswerer {
 public:
  // response: a GtkResponseType to answer every dialog with, once it has been
  // up for afterMs; beforeAnswer runs right before each answer.
  explicit DialogAnswerer(int response, int afterMs = 0,
                          std::function<void()> beforeAnswer = nullptr);
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;
  const std::vector<SeenDialog>& Seen() const { return seen_; }

 private:
  static int Poll(void* self);
  int response_;
  int afterMs_;
  std::function<void()> beforeAnswer_;
  long long firstSeen_ = -1;  // when the current dialog was first seen, µs
  unsigned source_ = 0;
  std::vector<SeenDialog> seen_;
};

}  // namespace testing_support
