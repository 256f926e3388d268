// ReadGridCells on any bytes, for the payments grid of 4 columns and 100
// rows. Checked beyond the sanitizers: only the documented exceptions leave
// it; no cell lies outside the grid; and nothing is read from disk. For the
// last, two files are laid down before the run, a text and a DTD declaring an
// entity, both holding a marker, and the seeds name them as external
// entities and as the external subset: no cell text may hold the marker, and
// neither file may even be opened (an inotify watch on both sees every open).
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/exceptions.h"
#include "platform/gridfile.h"

namespace {

constexpr int kColumns = 4;
constexpr int kRows = 100;
constexpr std::string_view kMarker = "KELVANE-GRID-FUZZ-SECRET";
// Named by the seeds in fuzz/corpus/fuzz_gridfile/.
constexpr const char* kSecretText = "/tmp/kelvane-fuzz-grid-secret.txt";
constexpr const char* kSecretDtd = "/tmp/kelvane-fuzz-grid-secret.dtd";

int watch = -1;

void WriteFile(const char* name, const std::string& bytes) {
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// True when one of the watched files was opened since the last call.
bool SecretOpened() {
  char events[4096];
  return ::read(watch, events, sizeof events) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFile(kSecretText, std::string(kMarker));
  WriteFile(kSecretDtd, "<!ENTITY secret \"" + std::string(kMarker) + "\">\n");
  watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  FUZZ_REQUIRE(watch >= 0);
  FUZZ_REQUIRE(inotify_add_watch(watch, kSecretText, IN_OPEN | IN_ACCESS) >= 0);
  FUZZ_REQUIRE(inotify_add_watch(watch, kSecretDtd, IN_OPEN | IN_ACCESS) >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto cells = platform::ReadGridCells(bytes, "payments.xml", kColumns, kRows);
    for (const platform::GridCellText& cell : cells) {
      FUZZ_REQUIRE(cell.col >= 0 && cell.col < kColumns);
      FUZZ_REQUIRE(cell.row >= 0 && cell.row < kRows);
      // The input may carry the marker itself; then it proves nothing.
      FUZZ_REQUIRE(cell.text.find(kMarker) == std::string::npos ||
                   bytes.find(kMarker) != std::string_view::npos);
    }
  } catch (const platform::Exception&) {
    // Not a grid file: the load raises and the grid stays as it was.
  }
  FUZZ_REQUIRE(!SecretOpened());
  return 0;
}
