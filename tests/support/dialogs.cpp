/*
 * Reads back from the X server the icons a window carries, both the _NET_WM_ICON property and the
 * WM_HINTS pixmap with its mask. It also builds the same two forms from a GdkPixbuf, so tests can
 * compare them directly. ShownText walks a dialog's content area for its visible text.
 * DialogAnswerer installs a 20 ms main-loop timeout whose Poll finds visible message dialogs,
 * records a SeenDialog for each and answers it. Poll fires only while the test runs the main loop.
 */
#include "support/dialogs.h"

#include <gtk/gtk.h>

// Last: the X headers define names such as None and Status.
#include <gdk/gdkx.h>

#include "support/x11.h"

namespace testing_support {

std::vector<unsigned long> WindowIcon(void* gtkWindow) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtkWindow));
  // A widget that is not realized has no GdkWindow, so there is no X window to ask.
  if (!window) return {};
  std::vector<unsigned long> icon;
  // Each entry keeps only its low 32 bits, so it matches the unsigned 32-bit values IconValue
  // builds even where long is wider.
  for (long value : CardinalProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window),
                                     "_NET_WM_ICON", 1 << 22))
    icon.push_back(static_cast<unsigned long>(value) & 0xFFFFFFFFul);
  return icon;
}

std::vector<unsigned long> IconValue(void* pixbuf) {
  auto* picture = GDK_PIXBUF(pixbuf);
  const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  // Width, height, then one ARGB value per pixel row by row, e.g. a 2x1 opaque red picture gives
  // {2, 1, 0xFFFF0000, 0xFFFF0000}.
  std::vector<unsigned long> value{static_cast<unsigned long>(w), static_cast<unsigned long>(h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are addressed by rowstride, which may exceed width times channels because of padding.
      const guchar* p = pixels + y * stride + x * channels;
      // A picture without an alpha channel counts as fully opaque.
      const unsigned long alpha = channels == 4 ? p[3] : 0xFF;
      value.push_back(alpha << 24 | static_cast<unsigned long>(p[0]) << 16 |
                      static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  return value;
}

HintsIcon WindowHintsIcon(void* gtkWindow) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtkWindow));
  if (!window) return {};
  Display* display = GDK_WINDOW_XDISPLAY(window);
  XWMHints* hints = XGetWMHints(display, GDK_WINDOW_XID(window));
  if (!hints) return {};
  HintsIcon icon;
  // Without a pixmap hint the result stays 0 by 0 with an empty mask.
  if (hints->flags & IconPixmapHint) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // If XGetGeometry fails, width stays 0 and the mask is not read below.
    if (XGetGeometry(display, hints->icon_pixmap, &root, &x, &y, &width, &height, &border,
                     &depth)) {
      icon.width = int(width);
      icon.height = int(height);
    }
    if ((hints->flags & IconMaskHint) && icon.width > 0) {
      // Reads the one-bit mask plane; each nonzero pixel counts as drawn.
      if (XImage* mask = XGetImage(display, hints->icon_mask, 0, 0, width, height, 1, XYPixmap)) {
        for (int row = 0; row < icon.height; ++row)
          for (int column = 0; column < icon.width; ++column)
            icon.mask.push_back(XGetPixel(mask, column, row) != 0);
        XDestroyImage(mask);
      }
    }
  }
  // XGetWMHints allocated the hints, and every path that got them frees them here.
  XFree(hints);
  return icon;
}

HintsIcon HintsIconValue(void* pixbuf) {
  auto* picture = GDK_PIXBUF(pixbuf);
  HintsIcon icon{gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture), {}};
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x)
      icon.mask.push_back(channels < 4 || pixels[y * stride + x * channels + 3] >= 0x80);
  return icon;
}

namespace {

// What a dialog shows as its text: that of its visible labels and text
// views, in the order they stand, one per line; not the buttons' labels.
void CollectText(GtkWidget* widget, std::string& text) {
  // Hidden widgets and buttons are skipped whole, so labels inside a button never enter the text.
  if (!gtk_widget_get_visible(widget) || GTK_IS_BUTTON(widget)) return;
  std::string piece;
  if (GTK_IS_TEXT_VIEW(widget)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* all = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    piece = all;
    g_free(all);
  } else if (GTK_IS_LABEL(widget)) {
    piece = gtk_label_get_text(GTK_LABEL(widget));
  } else if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) CollectText(GTK_WIDGET(c->data), text);
    g_list_free(children);
    return;
  }
  // Empty labels add no blank lines, and the newline goes only between pieces.
  if (piece.empty()) return;
  if (!text.empty()) text += '\n';
  text += piece;
}

}  // namespace

std::string ShownText(void* dialog) {
  std::string text;
  CollectText(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), text);
  return text;
}

DialogAnswerer::DialogAnswerer(int response, int afterMs, std::function<void()> beforeAnswer)
    : response_(response), afterMs_(afterMs), beforeAnswer_(std::move(beforeAnswer)) {
  // Poll returns TRUE, so the source fires every 20 ms until the destructor removes it; this keeps
  // Poll from ever seeing a destroyed answerer.
  source_ = g_timeout_add(20, reinterpret_cast<GSourceFunc>(&DialogAnswerer::Poll), this);
}

DialogAnswerer::~DialogAnswerer() {
  g_source_remove(source_);
}

int DialogAnswerer::Poll(void* data) {
  auto* self = static_cast<DialogAnswerer*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    auto* window = GTK_WIDGET(w->data);
    if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(window)) continue;
    const gint64 now = g_get_monotonic_time();
    // firstSeen_ is one timestamp, not one per dialog. It is set when some dialog is first seen
    // and cleared after each answer. e.g. with afterMs 300, a dialog first seen at t is answered
    // by the first Poll at or after t + 300 ms.
    if (self->firstSeen_ < 0) self->firstSeen_ = now;
    if (now - self->firstSeen_ < gint64(self->afterMs_) * 1000) continue;
    self->firstSeen_ = -1;
    // beforeAnswer runs while the dialog is still up, before anything about it is recorded.
    if (self->beforeAnswer_) self->beforeAnswer_();
    SeenDialog seen;
    if (const char* title = gtk_window_get_title(GTK_WINDOW(window))) seen.title = title;
    seen.text = ShownText(window);
    GtkMessageType type;
    g_object_get(window, "message-type", &type, nullptr);
    seen.messageType = type;
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
    seen.hasOk = ok != nullptr;
    seen.hasCancel =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL) != nullptr;
    // True only when there is an OK button and it holds the default.
    seen.okIsDefault = ok && gtk_widget_has_default(ok);
    seen.icon = WindowIcon(window);
    seen.hintsIcon = WindowHintsIcon(window);
    self->seen_.push_back(seen);
    // Emits the dialog's response signal with the chosen value; a dialog run by gtk_dialog_run
    // then returns that value.
    gtk_dialog_response(GTK_DIALOG(window), self->response_);
  }
  g_list_free(windows);
  return TRUE;
}

}  // namespace testing_support
