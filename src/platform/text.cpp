#include "platform/text.h"

#include <glib.h>

#include "platform/owners.h"

namespace platform {

std::string DisplayText(std::string_view text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
  GCharPtr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  return valid.get();
}

std::string ShownText(std::string_view text) {
  // No character takes more than four bytes, and an invalid byte is shown as
  // one: the first 4 * kShownChars bytes hold the characters shown, and a
  // character that they cut comes after those.
  std::string shown = DisplayText(text.substr(0, 4 * kShownChars));
  const char* at = shown.data();
  const char* const end = at + shown.size();
  for (std::size_t n = 0; n < kShownChars && at < end; ++n) at = g_utf8_next_char(at);
  shown.resize(std::size_t(at - shown.data()));
  return shown;
}

}  // namespace platform
