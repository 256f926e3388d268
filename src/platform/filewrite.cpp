#include "platform/filewrite.h"

#include <glib.h>

#include "platform/gobject_ptr.h"

namespace platform {

bool ReplaceFileContents(const std::string& fileName, std::string_view bytes) {
  // A name with a NUL byte would name another file to the C library.
  if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
  // CONSISTENT: GLib writes a temporary file beside the target, flushes it and
  // renames it over the target, so a reader sees the old bytes or the new ones
  // and a failed write leaves the old file alone.
  GError* raw = nullptr;
  const gboolean written =
      g_file_set_contents_full(fileName.c_str(), bytes.empty() ? "" : bytes.data(),
                               gssize(bytes.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw);
  GErrorPtr error(raw);
  return written != FALSE;
}

}  // namespace platform
