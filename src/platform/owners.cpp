/*
 * Destroys, through the toolkit, the widgets that a WidgetPtr owns.
 */
#include "platform/owners.h"

#include <gtk/gtk.h>

namespace platform {

void WidgetDestroy::operator()(void* widget) const {
  gtk_widget_destroy(GTK_WIDGET(widget));
}

}  // namespace platform
