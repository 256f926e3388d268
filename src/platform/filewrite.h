#pragma once
// Replacing a file's contents as one step.

#include <string>
#include <string_view>

namespace platform {

// Writes bytes to a new file beside fileName (readable and writable by its
// owner only), flushes it and renames it over fileName, so the file has mode
// 0600 afterwards also when it existed before. Any failure leaves the old
// file exactly as it was and gives false.
bool ReplaceFileContents(const std::string& fileName, std::string_view bytes);

}  // namespace platform
