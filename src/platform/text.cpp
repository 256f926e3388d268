#include "platform/text.h"

#include <glib.h>

#include "platform/owners.h"

namespace platform {

std::string DisplayText(std::string_view text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
  GCharPtr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  return valid.get();
}

bool CutToChars(std::string& text, std::size_t maxChars) {
  if (text.size() <= maxChars) return false;  // never more characters than bytes
  const char* end = text.data() + text.size();
  const char* at = text.data();
  for (std::size_t n = 0; n < maxChars && at < end; ++n) at = g_utf8_next_char(at);
  if (at >= end) return false;
  text.resize(std::size_t(at - text.data()));
  return true;
}

}  // namespace platform
