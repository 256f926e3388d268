#pragma once
// TBalloon: the tray icon's information balloon, a small window of our own
// (not a desktop notification) with a title, a wrapping text and a close
// button. It is created hidden and reused by every balloon; it hides itself
// when its time is up or when it is clicked.

#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/timer.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkScreen GdkScreen;

namespace platform {

class TBalloon {
 public:
  // How long a balloon stays up unless told otherwise, in milliseconds.
  static constexpr int kDefaultTimeout = 3000;

  TBalloon();
  TBalloon(const TBalloon&) = delete;
  TBalloon& operator=(const TBalloon&) = delete;

  // Shows the balloon at the icon whose top-left corner is at (iconX, iconY)
  // of that screen, with these texts (plain text). A balloon that is up takes
  // the new texts and is raised; its time is not restarted. Raises
  // EOutOfResources when no hide timer can be had, the balloon being up.
  void Show(GdkScreen* screen, int iconX, int iconY, const std::string& title,
            const std::string& hint, int timeout);
  bool Shown() const;
  GtkWidget* Window() const { return window_.get(); }

 private:
  void Hide();
  void Paint();
  bool InCloseButton(double x, double y) const;
  void SetClosePressed(bool pressed);

  WidgetPtr<GtkWidget> window_;
  int width_ = 0;
  int height_ = 0;
  std::string shownTitle_;
  std::string shownHint_;
  bool closePressed_ = false;
  TTimer hideTimer_;
  std::vector<SignalConnection> handlers_;
};

// The balloon's width on a screen of that width.
int BalloonWidth(int screenWidth);

struct BalloonPlace {
  int x = 0;
  int y = 0;
};
// The top-left corner of a width x height balloon for an icon whose top-left
// corner is at (iconX, iconY): at the icon, moved back by the balloon's size
// on an axis where it would pass the screen's edge, and never off the top or
// left of the screen.
BalloonPlace PlaceBalloon(int iconX, int iconY, int width, int height, int screenWidth,
                          int screenHeight);

}  // namespace platform
