#include "support/dialogs.h"

#include <gtk/gtk.h>

namespace testing_support {

DialogAnswerer::DialogAnswerer(int response, int afterMs, std::function<void()> beforeAnswer)
    : response_(response), afterMs_(afterMs), beforeAnswer_(std::move(beforeAnswer)) {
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
    if (self->firstSeen_ < 0) self->firstSeen_ = now;
    if (now - self->firstSeen_ < gint64(self->afterMs_) * 1000) continue;
    self->firstSeen_ = -1;
    if (self->beforeAnswer_) self->beforeAnswer_();
    SeenDialog seen;
    if (const char* title = gtk_window_get_title(GTK_WINDOW(window))) seen.title = title;
    gchar* text = nullptr;
    GtkMessageType type;
    g_object_get(window, "text", &text, "message-type", &type, nullptr);
    if (text) seen.text = text;
    g_free(text);
    seen.messageType = type;
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
    seen.hasOk = ok != nullptr;
    seen.hasCancel =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL) != nullptr;
    seen.okIsDefault = ok && gtk_widget_has_default(ok);
    self->seen_.push_back(seen);
    gtk_dialog_response(GTK_DIALOG(window), self->response_);
  }
  g_list_free(windows);
  return TRUE;
}

}  // namespace testing_support
