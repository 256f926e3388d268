#pragma once
// Text for the toolkit, which wants valid UTF-8. The texts come from the
// server's files and are kept as read; only what is drawn is repaired.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The text itself when it is valid UTF-8; otherwise the text with every
// invalid byte sequence shown as a replacement character.
std::string DisplayText(std::string_view text);

// The most characters of a text that a place of one line is given (a label,
// a grid cell, a title). No place is a fraction as wide, and the text layout
// measures a line in 32-bit units of 1/1024 pixel: a line of some 100,000
// wide characters overflows them and is then neither cut nor ellipsized.
constexpr std::size_t kLineChars = 32768;

// Cuts a valid UTF-8 text after its first maxChars characters; true when it
// was longer.
bool CutToChars(std::string& text, std::size_t maxChars);

}  // namespace platform
