#pragma once
// The error message box: the toolkit's message dialog with the error icon,
// OK (the default) and Cancel, whose text may be of any length. The text
// wraps within a width bounded by the screen, at words and, inside a run too
// long for one line, anywhere; a text taller than the screen allows scrolls
// inside the box. The box never grows past the screen's work area.

#include <string>

namespace platform {

// Runs the box modally and returns the answer (a GtkResponseType): OK,
// Cancel, or none when it was closed otherwise.
int RunErrorBox(const std::string& title, const std::string& text);

}  // namespace platform
