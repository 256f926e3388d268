#include "platform/form.h"

#include <gtk/gtk.h>

#include "platform/application.h"
#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/owners.h"
#include "platform/resources.h"

namespace platform {

TForm::TForm(TApplication& owner, const char* className, const char* windowId) : owner_(owner) {
  builder_.reset(gtk_builder_new());
  if (const ResourceEntry* layout = FindResource(className)) {
    GError* raw = nullptr;
    if (!gtk_builder_add_from_string(builder_.get(), layout->value.data(), layout->value.size(),
                                     &raw)) {
      GErrorPtr error(raw);
      throw Exception(std::string("Invalid window layout: ") + error->message);
    }
    window_.reset(GTK_WINDOW(gtk_builder_get_object(builder_.get(), windowId)));
  }
  // Without a layout the window is created empty.
  if (!window_) window_.reset(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));

  // Closing the main window ends the program; the window itself stays until
  // the form is destroyed, so its components remain valid meanwhile.
  closeRequest_ = Connect<gboolean(GtkWidget*, GdkEvent*)>(
      window_.get(), "delete-event", [this](GtkWidget*, GdkEvent*) {
        if (owner_.MainForm() == this || !owner_.MainForm())
          owner_.Terminate();
        else
          Hide();
        return TRUE;
      });
}

TForm::~TForm() = default;

GtkWidget* TForm::Component(const char* id) const {
  GObject* object = gtk_builder_get_object(builder_.get(), id);
  if (!object || !GTK_IS_WIDGET(object))
    throw Exception(std::string("The window layout has no component ") + id);
  return GTK_WIDGET(object);
}

bool TForm::Visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

void TForm::Show() {
  if (!Visible()) {
    CentreOnScreen();
    gtk_widget_show(GTK_WIDGET(window_.get()));
  }
  gtk_window_present(window_.get());
}

void TForm::Hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void TForm::CentreOnScreen() {
  GdkScreen* screen = gtk_window_get_screen(window_.get());
  // C++ division truncates towards zero, also for a screen smaller than us.
  const int x = (gdk_screen_get_width(screen) - width_) / 2;
  const int y = (gdk_screen_get_height(screen) - height_) / 2;
  gtk_window_move(window_.get(), x, y);
  // GTK drops a move to the position it last asked for, even after the user
  // dragged the window away: move the realized window as well.
  if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_.get())))
    gdk_window_move(gdkWindow, x, y);
}

namespace {
void ApplyToolWindowHints(GtkWidget* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  gdk_window_set_decorations(gdkWindow, GdkWMDecoration(GDK_DECOR_TITLE | GDK_DECOR_MENU));
  gdk_window_set_functions(gdkWindow, GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}
}  // namespace

void TForm::SetActiveControl(GtkWidget* control) {
  gtk_window_set_focus(window_.get(), control);
}

void TForm::SetToolWindowFrame(int clientWidth, int clientHeight) {
  width_ = clientWidth;
  height_ = clientHeight;
  GtkWidget* window = GTK_WIDGET(window_.get());
  gtk_window_set_resizable(window_.get(), FALSE);
  gtk_widget_set_size_request(window, clientWidth, clientHeight);
  if (gtk_widget_get_realized(window))
    ApplyToolWindowHints(window);
  else
    realized_ =
        Connect<void(GtkWidget*)>(window, "realize", [](GtkWidget* w) { ApplyToolWindowHints(w); });
}

}  // namespace platform
