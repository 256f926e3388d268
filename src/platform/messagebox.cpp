#include "platform/messagebox.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/owners.h"
#include "platform/textview.h"

namespace platform {

namespace {

// About what a desktop message box takes for its text before it wraps.
constexpr int kTextWidth = 600;
// Room left around the box for the window manager's frame.
constexpr int kFrame = 40;
// Between a text and its scroll bar.
constexpr int kScrollSpacing = 4;
// Texts longer than this are not measured: they get the largest box, and a
// scroll bar.
constexpr std::size_t kMeasuredBytes = 4096;

// The part of the screen that windows may cover (_NET_WORKAREA, which leaves
// out panels and trays), or the whole screen where the desktop names none.
GdkRectangle WorkArea(GdkScreen* screen) {
  GdkRectangle area{0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (gdk_property_get(
          gdk_screen_get_root_window(screen), gdk_atom_intern_static_string("_NET_WORKAREA"),
          gdk_atom_intern_static_string("CARDINAL"), 0, 4, FALSE, &type, &format, &length, &data) &&
      format == 32 && std::size_t(length) >= 4 * sizeof(long)) {
    // Items of 32 bits come as longs; the first desktop's area.
    const auto* v = reinterpret_cast<const long*>(data);
    if (v[2] > 0 && v[3] > 0) {
      area.width = int(std::min<long>(v[2], area.width));
      area.height = int(std::min<long>(v[3], area.height));
    }
  }
  g_free(data);
  return area;
}

struct Size {
  int width = 0;
  int height = 0;
};

// The text's size when it wraps within maxWidth, as the view lays it out.
Size MeasureText(GtkWidget* view, const std::string& text, int maxWidth) {
  GObjectPtr<PangoLayout> layout(gtk_widget_create_pango_layout(view, nullptr));
  pango_layout_set_text(layout.get(), text.data(), int(text.size()));
  pango_layout_set_width(layout.get(), maxWidth * PANGO_SCALE);
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  Size size;
  pango_layout_get_pixel_size(layout.get(), &size.width, &size.height);
  // The view keeps a pixel of each line for its cursor.
  size.width += 1;
  return size;
}

}  // namespace

int RunErrorBox(const std::string& title, const std::string& text) {
  // The dialog's own label is left empty: a label lays its whole text out
  // in one window, which for a long text would be taller than X allows. A
  // text view lays out only what is in sight.
  const WidgetPtr<GtkWidget> owner(gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK_CANCEL, nullptr));
  GtkWidget* dialog = owner.get();
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next) gtk_widget_hide(GTK_WIDGET(l->data));
  g_list_free(labels);

  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  SetWrappedText(GTK_TEXT_VIEW(view), text);
  // The text stands on the dialog's own background, as a label's would.
  gtk_widget_ensure_style(dialog);
  gtk_widget_ensure_style(view);
  gtk_widget_modify_base(view, GTK_STATE_NORMAL,
                         &gtk_widget_get_style(dialog)->bg[GTK_STATE_NORMAL]);

  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
  gtk_widget_show_all(scroll);

  // Room for the text: up to kTextWidth wide, and no more than the work area
  // leaves beside and below the icon, the buttons and the frame.
  const GdkRectangle work = WorkArea(gtk_widget_get_screen(dialog));
  gtk_widget_set_size_request(scroll, 1, 1);
  GtkRequisition chrome;
  gtk_widget_size_request(dialog, &chrome);
  const int maxWidth = std::max(work.width - kFrame - chrome.width, 1);
  const int roomWidth = std::min(maxWidth, kTextWidth);
  const int roomHeight = std::max(work.height - kFrame - chrome.height, 1);
  // A text that fits shows no scroll bar. A taller one, or one too long to
  // measure, fills the room and has its scroll bar from the start, so that
  // its lines wrap once, beside it.
  Size size{roomWidth, roomHeight + 1};
  if (text.size() <= kMeasuredBytes) size = MeasureText(view, text, roomWidth - 1);
  const bool scrolls = size.height > roomHeight;
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 scrolls ? GTK_POLICY_ALWAYS : GTK_POLICY_NEVER);
  if (scrolls) {
    GtkRequisition bar;
    gtk_widget_size_request(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroll)), &bar);
    size = {std::min(roomWidth + bar.width + kScrollSpacing, maxWidth), roomHeight};
  }
  gtk_widget_set_size_request(scroll, size.width, size.height);

  // Enter answers OK wherever the dialog puts the focus first.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  return gtk_dialog_run(GTK_DIALOG(dialog));
}

}  // namespace platform
