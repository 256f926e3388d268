#include "platform/application.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/messagebox.h"
#include "platform/owners.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace platform {

TApplication* Application = nullptr;

namespace {

std::string ProgramName(const char* argv0) {
  GCharPtr base(g_path_get_basename(argv0 ? argv0 : "kelvane"));
  std::string name = base.get();
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Valid UTF-8, NUL bytes included: the toolkit's check stops at a NUL, so
// each piece between them is checked on its own.
bool IsUtf8(std::string_view text) {
  for (;;) {
    const std::size_t nul = text.find('\0');
    const std::string_view piece = text.substr(0, nul);
    if (!g_utf8_validate(piece.data(), gssize(piece.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    text.remove_prefix(nul + 1);
  }
}

// Failure texts may come from the system in the locale's character set. A
// message quotes server data, which may hold NUL bytes: they are shown, as
// everywhere else, as replacement characters, and the text goes on after them.
std::string ToUtf8(const std::string& text) {
  if (IsUtf8(text)) return DisplayText(text);
  gsize written = 0;
  if (GCharPtr converted{
          g_locale_to_utf8(text.data(), gssize(text.size()), nullptr, &written, nullptr)})
    return DisplayText(std::string_view(converted.get(), written));
  return DisplayText(text);
}

}  // namespace

TApplication::TApplication(int& argc, char**& argv)
    : programName_(ProgramName(argc > 0 ? argv[0] : nullptr)) {
  // An X error still ends the process, as the toolkit's handler has it: the
  // toolkit keeps its own error traps in that handler, so one of ours would
  // break them. None is caused: no text sizes a window past what X allows.
  gtk_init(&argc, &argv);
  // Asking for the font map now starts the font set-up in the background, so
  // it runs while the window is built instead of stalling the first layout.
  pango_cairo_font_map_get_default();
  Application = this;
}

TApplication::~TApplication() {
  mainForm_.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  SetFailureHandler([this](const std::exception& e) { HandleException(e); });
  const ResourceEntry* icon = FindResource("MAINICON");
  if (icon && (icon->type == "ICO" || icon->type == "ICON")) {
    icon_ = LoadPixbuf(icon->value, "ico");
    // The icon of every window that has none of its own.
    gtk_window_set_default_icon(icon_.get());
  }
}

void TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  if (!terminated_) gtk_main();
}

void TApplication::Terminate() {
  terminated_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void TApplication::Halt(int status) {
  // Take the main window and its tray icon off the screen before leaving.
  if (mainForm_) mainForm_.reset();
  gdk_flush();
  std::exit(status);
}

std::string TApplication::Title() const {
  return programName_;
}

std::string TApplication::ErrorDialogText(const std::string& message) {
  std::string text = ToUtf8(message);
  if (!text.empty() && text.back() != '.') text += '.';
  return text +
         "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.";
}

void TApplication::HandleException(const std::exception& e) {
  const std::string message = MessageOf(e);
  std::fprintf(stderr, "%s: %s\n", programName_.c_str(), ToUtf8(message).c_str());
  // One failure at a time: a second one while the dialog is up is fatal.
  if (showingFailure_) Halt(0);
  showingFailure_ = true;

  const int response = RunErrorBox(programName_, ErrorDialogText(message));
  showingFailure_ = false;
  if (response != GTK_RESPONSE_OK) Halt(0);
}

}  // namespace platform
