#pragma once
// Long texts in a GtkTextView: the memo and the error dialog show texts of
// any length from the server's files this way.

#include <string_view>

typedef struct _GtkTextView GtkTextView;

namespace platform {

// Replaces the view's text (valid UTF-8). Lines wrap at word boundaries
// where they can; a paragraph holding a run of more than 512 characters
// without a blank wraps at any character, since the toolkit's word-wise
// wrapping finds that out in time that grows with the square of the run.
void SetWrappedText(GtkTextView* view, std::string_view text);

}  // namespace platform
