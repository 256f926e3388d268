#include "platform/owners.h"

#include <gtk/gtk.h>

namespace platform {

void CairoDestroy::operator()(cairo_t* cr) const {
  cairo_destroy(cr);
}

void FontDescriptionFree::operator()(PangoFontDescription* d) const {
  pango_font_description_free(d);
}

void WidgetDestroy::operator()(void* widget) const {
  gtk_widget_destroy(GTK_WIDGET(widget));
}

void TreePathFree::operator()(GtkTreePath* path) const {
  gtk_tree_path_free(path);
}

void EventFree::operator()(GdkEvent* event) const {
  gdk_event_free(event);
}

}  // namespace platform
