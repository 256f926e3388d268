#pragma once
// Text for the toolkit, which wants valid UTF-8. The texts come from the
// server's files and are kept as read; only what is drawn is repaired.

#include <string>
#include <string_view>

namespace platform {

// The text itself when it is valid UTF-8; otherwise the text with every
// invalid byte sequence shown as a replacement character.
std::string DisplayText(std::string_view text);

}  // namespace platform
