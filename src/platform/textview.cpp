#include "platform/textview.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

namespace platform {

namespace {

// Longer runs without a blank wrap at any character: a message of one
// unbroken run of 100 kB would otherwise block the window for half a minute.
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

void SetWrappedText(GtkTextView* view, std::string_view text) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  gtk_text_buffer_set_text(buffer, text.data(), gint(text.size()));
  static constexpr char kCharWrap[] = "kelvane-char-wrap";
  GtkTextTag* charWrap = nullptr;
  for (int line : LinesWithLongRuns(text)) {
    if (!charWrap) {
      charWrap = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), kCharWrap);
      if (!charWrap)
        charWrap =
            gtk_text_buffer_create_tag(buffer, kCharWrap, "wrap-mode", GTK_WRAP_CHAR, nullptr);
    }
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(buffer, &start, line);
    end = start;
    if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    gtk_text_buffer_apply_tag(buffer, charWrap, &start, &end);
  }
}

}  // namespace platform
