// ReadGridCells on any bytes, for the payments grid of 4 columns and 100
// rows. Checked beyond the sanitizers: only the documented exceptions leave
// it; no cell lies outside the grid; and nothing is read from disk. For the
// last, two files are laid down before the run, a text and a DTD declaring an
// entity, both holding a marker, and the seeds name them as external
// entities and as the external subset: no cell text may hold the marker, and
// libxml2 must not even try to open a file (a spy input handler, asked
// first, records every name the parser wants to open).
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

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

bool openAttempted = false;

int SpyMatch(const char* name) {
  openAttempted = true;
  std::fprintf(stderr, "libxml2 tried to open %s\n", name ? name : "(null)");
  return 0;  // not ours: the default handlers would go on
}

void WriteFile(const char* name, const std::string& bytes) {
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFile(kSecretText, std::string(kMarker));
  WriteFile(kSecretDtd, "<!ENTITY secret \"" + std::string(kMarker) + "\">\n");
  xmlInitParser();
  // Handlers registered last are asked first.
  xmlRegisterInputCallbacks(&SpyMatch, nullptr, nullptr, nullptr);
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
  FUZZ_REQUIRE(!openAttempted);
  return 0;
}
