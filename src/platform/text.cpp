#include "platform/text.h"

#include <glib.h>

#include "platform/owners.h"

namespace platform {

std::string DisplayText(std::string_view text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
  GCharPtr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  return valid.get();
}

}  // namespace platform
