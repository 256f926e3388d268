#include "platform/controls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/fileread.h"
#include "platform/owners.h"
#include "platform/resources.h"
#include "platform/text.h"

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
  gtk_label_set_text(GTK_LABEL(label_), DisplayText(text).c_str());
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

// A paragraph with a run longer than this that has no blank in it wraps at
// any character. The memo would break such a run anywhere all the same, but
// the toolkit's word-wise wrapping finds that out in time that grows with the
// square of the run: a message of one unbroken run of 100 kB would block the
// window for half a minute.
constexpr std::size_t kLongestWord = 512;

// The buffer lines (counted from 0) that hold such a run. Lines end where the
// buffer ends them: LF, CR LF, a lone CR and U+2029.
std::vector<int> LinesWithLongRuns(std::string_view text) {
  std::vector<int> lines;
  int line = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r' || text.substr(i, 3) == "\xE2\x80\xA9") {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (c == '\xE2') i += 2;
      ++line;
      run = 0;
    } else if (c == ' ' || c == '\t') {
      run = 0;
    } else if (++run == kLongestWord + 1) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

void TMemo::Show(std::string bytes) {
  std::string shown = MemoText(std::move(bytes));
  if (shown == text_) return;
  text_ = std::move(shown);
  // The text buffer breaks lines at LF, CR LF and a lone CR alike.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
  gtk_text_buffer_set_text(buffer, text_.data(), gint(text_.size()));
  for (int line : LinesWithLongRuns(text_)) {
    if (!charWrap_)
      charWrap_ = gtk_text_buffer_create_tag(buffer, nullptr, "wrap-mode", GTK_WRAP_CHAR, nullptr);
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(buffer, &start, line);
    end = start;
    if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    gtk_text_buffer_apply_tag(buffer, charWrap_, &start, &end);
  }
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
