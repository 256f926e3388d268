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

// The most characters of a text that the window lays out in one place of one
// line (a label, a grid cell, a title) and in the tray balloon. No such place
// shows a quarter of them, and laying a long text out takes time that grows
// with its length (and, for a run of some 100,000 characters, overflows the
// layout's 32-bit measures, so that it is then neither cut nor ellipsized).
constexpr std::size_t kShownChars = 1024;

// DisplayText of the text's first kShownChars characters.
std::string ShownText(std::string_view text);

}  // namespace platform
