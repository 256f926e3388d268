// TryStrToInt / StrToInt and TryStrToFloat / StrToFloat on any text. Besides
// the sanitizers' checks: the raising and the non-raising forms agree, and a
// value that converts comes back unchanged when it is formatted and converted
// again.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

namespace {

// The message of a raised EConvertError: the whole text quoted, NUL bytes
// included.
std::string Message(std::string_view text, const char* kind) {
  return "\"" + std::string(text) + "\" is an invalid " + kind;
}

bool SameDouble(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void CheckInteger(std::string_view text) {
  int32_t value = 0;
  const bool ok = platform::TryStrToInt(text, value);
  try {
    const int32_t raised = platform::StrToInt(text);
    FUZZ_REQUIRE(ok && raised == value);
  } catch (const platform::EConvertError& e) {
    FUZZ_REQUIRE(!ok);
    FUZZ_REQUIRE(e.Message() == Message(text, "integer"));
  }
  if (!ok) return;

  int32_t again = 0;
  FUZZ_REQUIRE(platform::TryStrToInt(std::to_string(value), again) && again == value);
  // The same value as a hexadecimal 32-bit pattern.
  char hex[16];
  std::snprintf(hex, sizeof hex, "$%X", static_cast<uint32_t>(value));
  FUZZ_REQUIRE(platform::TryStrToInt(hex, again) && again == value);
  // Every 32-bit integer is a double as well.
  double asFloat = 0;
  FUZZ_REQUIRE(platform::TryStrToFloat(std::to_string(value), asFloat) && asFloat == value);
}

void CheckFloat(std::string_view text) {
  double value = 0;
  const bool ok = platform::TryStrToFloat(text, value);
  try {
    const double raised = platform::StrToFloat(text);
    FUZZ_REQUIRE(ok && SameDouble(raised, value));
  } catch (const platform::EConvertError& e) {
    FUZZ_REQUIRE(!ok);
    FUZZ_REQUIRE(e.Message() == Message(text, "float"));
  }
  if (!ok) return;
  FUZZ_REQUIRE(std::isfinite(value));

  // The shortest text that names the double, and a 17-digit one: both must
  // give back the very same double, the sign of a zero included.
  char buffer[64];
  const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value);
  FUZZ_REQUIRE(shortest.ec == std::errc());
  double again = 0;
  FUZZ_REQUIRE(platform::TryStrToFloat(std::string_view(buffer, shortest.ptr - buffer), again));
  FUZZ_REQUIRE(SameDouble(again, value));
  const auto digits17 =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 16);
  FUZZ_REQUIRE(digits17.ec == std::errc());
  FUZZ_REQUIRE(platform::TryStrToFloat(std::string_view(buffer, digits17.ptr - buffer), again));
  FUZZ_REQUIRE(SameDouble(again, value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckInteger(text);
  CheckFloat(text);
  return 0;
}
