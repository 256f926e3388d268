#pragma once
// TForm: a top-level window built from a layout registered in the resource
// registry under the window class's name.

#include <string>

#include "platform/object.h"
#include "platform/owners.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkBuilder GtkBuilder;

namespace platform {

class TApplication;

class TForm : public TObject {
 public:
  // Reads the layout registered as className; windowId names its top-level
  // window. A layout that does not parse raises Exception.
  TForm(TApplication& owner, const char* className, const char* windowId);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  GtkWindow* Window() const { return window_.get(); }
  bool Visible() const;
  // Makes a hidden window visible at the centre of the whole screen, then
  // brings the window to the front.
  void Show();
  void Hide();

 protected:
  // A component of the layout; raises Exception when the layout lacks it.
  GtkWidget* Component(const char* id) const;
  // A tool window with the window menu only: fixed client size, decorated with
  // title and menu, offering moving and closing.
  void SetToolWindowFrame(int clientWidth, int clientHeight);
  // The component that has the keyboard focus when the window is shown.
  void SetActiveControl(GtkWidget* control);

 private:
  void CentreOnScreen();

  TApplication& owner_;
  GObjectPtr<GtkBuilder> builder_;
  WidgetPtr<GtkWindow> window_;
  int width_ = 0;
  int height_ = 0;
  SignalConnection closeRequest_;
  SignalConnection realized_;
};

}  // namespace platform
