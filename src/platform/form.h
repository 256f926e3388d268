#pragma once
// TForm: a top-level window. Derived windows build their content from a
// layout in their constructor.

#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkBuilder GtkBuilder;

namespace platform {

class TApplication;

class TForm {
 public:
  explicit TForm(TApplication& owner);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  GtkWindow* Window() const { return window_; }
  bool Visible() const;
  // Makes the window visible, placed at the centre of the whole screen when
  // it was hidden, and brings it to the front.
  void Show();
  void Hide();

 protected:
  // Builds the window from a GtkBuilder layout whose top-level window has the
  // given id; the builder stays alive with the form to look up components.
  // A layout that does not parse raises Exception.
  void LoadLayout(std::string_view layout, const char* windowId);
  GtkWidget* Component(const char* id) const;

  // A tool window with the window menu only: fixed size, decorated with title
  // and menu, movable and closable.
  void SetToolWindowFrame(int clientWidth, int clientHeight);

 private:
  void CentreOnScreen();

  TApplication& owner_;
  GtkWindow* window_ = nullptr;
  GtkBuilder* builder_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace platform
