#pragma once
// TTrayIcon: an icon in the desktop's system tray with information balloons
// (TBalloon): there is one balloon window per tray icon, created hidden with
// it and reused by every balloon.
//
// The icon is offered to the tray only when it is first shown, so the tray
// gives it one place. Showing it waits, when a tray host owns the tray, until
// the tray has docked the icon, given it the size it asks for and the icon
// has drawn its picture there, and the icon's place has held still a moment
// (all in all at most kDockWaitMs); the user's input that comes meanwhile is
// handled after the wait, in its order. Without a tray host nothing waits.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/balloon.h"
#include "platform/object.h"
#include "platform/owners.h"
#include "platform/timer.h"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace platform {

class TTrayIcon : public TObject {
 public:
  // The longest that showing the icon waits for the tray, in milliseconds.
  static constexpr int kDockWaitMs = 500;

  // The icon starts hidden.
  TTrayIcon();
  ~TTrayIcon() override;
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // The tray picture; the icon keeps its own reference.
  void SetIcon(GdkPixbuf* icon);
  bool Visible() const;
  // Showing waits for the tray as described above.
  void SetVisible(bool visible);
  // Docked, at the size it asks for, and drawn there.
  bool OnScreen() const;

  // Texts of the next balloon, taken when it is shown; plain text.
  std::string BalloonTitle;
  std::string BalloonHint;
  // How long a balloon stays up, in milliseconds.
  int BalloonTimeout = TBalloon::kDefaultTimeout;

  // Shows the balloon at the icon with the current texts. A balloon that is
  // up takes the new texts and is raised; its time is not restarted. Raises
  // EOutOfResources when no hide timer can be had, the balloon being up.
  void ShowBalloonHint();

  // The release of the left button over the icon.
  std::function<void()> OnClick;

  GtkStatusIcon* StatusIcon() const { return icon_.get(); }
  GtkWidget* BalloonWindow() const { return balloon_.Window(); }
  bool BalloonShown() const;

 private:
  void WatchPlug();
  void WaitUntilOnScreen();
  bool TrayHostPresent() const;

  GObjectPtr<GtkStatusIcon> icon_;
  GObjectPtr<GdkPixbuf> picture_;
  SignalConnection released_;
  // The icon's own window (the tray's plug) and its picture, once shown.
  GtkWidget* plug_ = nullptr;
  GtkWidget* image_ = nullptr;
  std::vector<SignalConnection> plugHandlers_;
  std::vector<SignalConnection> imageHandlers_;
  bool shown_ = false;    // shown at least once
  bool mapped_ = false;   // the tray has mapped the plug
  bool painted_ = false;  // drawn since its last size change
  TBalloon balloon_;
};

}  // namespace platform
