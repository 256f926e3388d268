#include "platform/textview.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

namespace platform {

namespace {

// Longer runs without a blank wrap at any character: a message of one
// unbroken run of 100 kB would otherwise block the window for half a minute.
constexpr std::size_t kLongestWord = 512;

// The text layout measures a run of one style in 32-bit units of 1/1024
// pixel: a run of some 200,000 characters overflows them and is then laid out
// as one line that never wraps. A tag that changes nothing, on every other
// piece of this many characters of such a paragraph, makes each piece a run
// of its own.
constexpr int kPieceChars = 8192;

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
  const std::vector<int> lines = LinesWithLongRuns(text);
  if (lines.empty()) return;
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
  static constexpr char kCharWrap[] = "kelvane-char-wrap";
  static constexpr char kPiece[] = "kelvane-piece";
  GtkTextTag* charWrap = gtk_text_tag_table_lookup(table, kCharWrap);
  if (!charWrap)
    charWrap = gtk_text_buffer_create_tag(buffer, kCharWrap, "wrap-mode", GTK_WRAP_CHAR, nullptr);
  GtkTextTag* piece = gtk_text_tag_table_lookup(table, kPiece);
  if (!piece) piece = gtk_text_buffer_create_tag(buffer, kPiece, "left-margin", 0, nullptr);
  for (int line : lines) {
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(buffer, &start, line);
    end = start;
    if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    gtk_text_buffer_apply_tag(buffer, charWrap, &start, &end);
    for (GtkTextIter at = start; gtk_text_iter_compare(&at, &end) < 0;) {
      GtkTextIter next = at;
      gtk_text_iter_forward_chars(&next, kPieceChars);
      if (gtk_text_iter_compare(&next, &end) > 0) next = end;
      gtk_text_buffer_apply_tag(buffer, piece, &at, &next);
      at = next;
      gtk_text_iter_forward_chars(&at, kPieceChars);
    }
  }
}

}  // namespace platform
