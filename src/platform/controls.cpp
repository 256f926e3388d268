#include "platform/controls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/fileread.h"
#include "platform/owners.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/textview.h"

namespace platform {

namespace {
GdkColor ToGdkColor(TColor c) {
  GdkColor color{};
  color.red = guint16(Red(c) * 257);
  color.green = guint16(Green(c) * 257);
  color.blue = guint16(Blue(c) * 257);
  return color;
}
}  // namespace

// ---- TLabel

TLabel::TLabel(GtkWidget* label) : label_(label), caption_(gtk_label_get_text(GTK_LABEL(label))) {}

void TLabel::SetCaption(std::string_view text) {
  if (text == caption_) return;
  caption_ = text;
  const std::string shown = ShownText(text);
  // What a place of one line cannot hold is not handed to the label; the
  // accessibility tree still names the label by its whole text.
  if (shown.size() < text.size() || accessibleNameSet_) {
    atk_object_set_name(gtk_widget_get_accessible(label_), DisplayText(text).c_str());
    accessibleNameSet_ = true;
  }
  gtk_label_set_text(GTK_LABEL(label_), shown.c_str());
}

void TLabel::SetFontColor(TColor color) {
  if (fontColorSet_ && color == fontColor_) return;
  fontColor_ = color;
  fontColorSet_ = true;
  const GdkColor gdk = ToGdkColor(color);
  gtk_widget_modify_fg(label_, GTK_STATE_NORMAL, &gdk);
}

// ---- TTabSheet

TTabSheet::TTabSheet(GtkWidget* notebook, GtkWidget* page) : notebook_(notebook), page_(page) {
  if (const char* text = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook), page))
    caption_ = text;
  // A context menu is asked for with the right button or the menu key.
  pressed_ = Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      page, "button-press-event", [this](GtkWidget*, GdkEventButton* event) {
        if (event->button == 3) Fire(OnContextPopup);
        return FALSE;
      });
  menuKey_ = Connect<gboolean(GtkWidget*)>(page, "popup-menu", [this](GtkWidget*) {
    Fire(OnContextPopup);
    return FALSE;
  });
}

void TTabSheet::SetCaption(std::string_view text) {
  if (text == caption_) return;
  caption_ = text;
  gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(notebook_), page_, DisplayText(text).c_str());
}

// ---- TPageControl

TPageControl::TPageControl(GtkWidget* notebook) : notebook_(notebook) {
  // After the default handler, so the new page is current when we run.
  switched_ = Connect<void(GtkNotebook*, gpointer, guint)>(
      notebook, "switch-page", [this](GtkNotebook*, gpointer, guint) { Fire(OnChange); },
      G_CONNECT_AFTER);
}

int TPageControl::PageIndex() const {
  return gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_));
}

// ---- TSpeedButton

TSpeedButton::TSpeedButton(GtkWidget* button) : button_(button) {
  if (const char* label = gtk_button_get_label(GTK_BUTTON(button))) caption_ = label;
  gtk_widget_set_can_focus(button, FALSE);
  clicked_ = Connect<void(GtkButton*)>(button, "clicked", [this](GtkButton*) { Fire(OnClick); });
}

void TSpeedButton::SetCaption(std::string_view text) {
  if (text == caption_) return;
  caption_ = text;
  gtk_button_set_label(GTK_BUTTON(button_), DisplayText(text).c_str());
}

// ---- TMemo

TMemo::TMemo(GtkWidget* textView) : view_(textView) {}

namespace {

// Valid UTF-8 once each NUL byte is taken as a character of its own (the
// toolkit's validation stops at a NUL).
bool ValidUtf8WithNuls(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (;;) {
    const char* stop = nullptr;
    if (g_utf8_validate(at, gssize(end - at), &stop)) return true;
    if (stop == end || *stop != '\0') return false;
    at = stop + 1;
  }
}

// The memo's text for the bytes of a file: the bytes themselves, each NUL
// shown as U+FFFD; nothing for a text that is not UTF-8.
std::string MemoText(std::string bytes) {
  if (!ValidUtf8WithNuls(bytes)) return {};
  const std::size_t nuls = std::size_t(std::count(bytes.begin(), bytes.end(), '\0'));
  if (nuls == 0) return bytes;
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string shown;
  shown.reserve(bytes.size() + nuls * (kReplacement.size() - 1));
  for (char c : bytes) {
    if (c == '\0')
      shown += kReplacement;
    else
      shown += c;
  }
  return shown;
}

}  // namespace

void TMemo::Show(std::string bytes) {
  std::string shown = MemoText(std::move(bytes));
  if (shown == text_) return;
  text_ = std::move(shown);
  SetWrappedText(GTK_TEXT_VIEW(view_), text_);
}

void TMemo::LoadFromFile(const std::string& fileName, std::size_t maxBytes) {
  LocalFile file = ReadLocalFile(fileName, maxBytes);
  if (file.status != LocalFile::Status::kRead) throw EFOpenError::ForFile(fileName);
  Show(std::move(file.bytes));
}

// ---- TImage

TImage::TImage(GtkWidget* eventBox, GtkWidget* image, std::string_view png)
    : box_(eventBox), image_(image), png_(png) {
  // Decoding waits until the about tab is first opened: start-up stays quick.
  mapped_ = Connect<void(GtkWidget*)>(image, "map", [this](GtkWidget*) { LoadPicture(); });
  released_ = Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      eventBox, "button-release-event", [this](GtkWidget*, GdkEventButton* event) {
        if (event->button == 1) Fire(OnClick);
        return FALSE;
      });
}

void TImage::LoadPicture() {
  if (loaded_) return;
  loaded_ = true;
  gtk_image_set_from_pixbuf(GTK_IMAGE(image_), LoadPixbuf(png_, "png").get());
}

}  // namespace platform
