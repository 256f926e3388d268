#include "platform/owners.h"

#include <gtk/gtk.h>

namespace platform {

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
