#pragma once
// Colours as the window layout names them: red + green * 256 + blue * 65536.

#include <cstdint>

namespace platform {

using TColor = uint32_t;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t Red(TColor c) {
  return uint8_t(c & 0xFF);
}
constexpr uint8_t Green(TColor c) {
  return uint8_t((c >> 8) & 0xFF);
}
constexpr uint8_t Blue(TColor c) {
  return uint8_t((c >> 16) & 0xFF);
}

constexpr TColor clBlack = RGBToColor(0, 0, 0);

}  // namespace platform
