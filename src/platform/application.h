#pragma once
// TApplication: the one application object. It starts the toolkit, takes the
// program icon from the resource registry, creates the main window, runs the
// event loop and shows every failure that escapes a handler.

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "platform/form.h"
#include "platform/owners.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace platform {

class TApplication {
 public:
  // Starts the toolkit (it ends the process itself without a display).
  TApplication(int& argc, char**& argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Completes the set-up: failures are shown in the error dialog from here
  // on, and "MAINICON" (of type ICO or ICON) becomes every window's icon.
  void Initialize();

  // Allocates a window of class F, stores it in ref before its construction
  // runs (so its handlers can reach it through ref), then constructs it. The
  // first window created is the main window.
  template <typename F>
  void CreateForm(F*& ref) {
    void* memory = ::operator new(sizeof(F));
    ref = static_cast<F*>(memory);
    try {
      new (memory) F(*this);
    } catch (...) {
      ref = nullptr;
      ::operator delete(memory);
      throw;
    }
    if (!mainForm_) mainForm_.reset(ref);
  }

  // Shows the main window, then handles events until Terminate.
  void Run();
  // Ends the event loop after the current pass.
  void Terminate();
  // Ends the process at once with the given status.
  [[noreturn]] void Halt(int status);

  // Shows a failure in the modal error dialog. OK returns; Cancel, closing
  // the dialog, or a failure while a dialog is up ends the program (status 0).
  void HandleException(const std::exception& e);

  TForm* MainForm() const { return mainForm_.get(); }
  // The program file's name without directory and extension.
  std::string Title() const;
  GdkPixbuf* Icon() const { return icon_.get(); }

  // The text of the error dialog for a message (dot added, notes appended).
  static std::string ErrorDialogText(const std::string& message);

 private:
  std::string programName_;
  bool terminated_ = false;
  bool showingFailure_ = false;
  GObjectPtr<GdkPixbuf> icon_;
  std::unique_ptr<TForm> mainForm_;
};

// The application object, set while one exists.
extern TApplication* Application;

}  // namespace platform
