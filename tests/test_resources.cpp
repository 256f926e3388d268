// The resource registry and the pictures compiled into the program.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/resources.h"

using platform::AddResource;
using platform::EmbeddedData;
using platform::FindResource;

namespace {

// Tests the registry that stores resources by name and the pictures built into the program, which
// are fetched by path. The registry checks cover how pieces of a value are joined, that the type
// is upper-cased, that only ASCII letters in a name fold case, and that the first registration of
// a name wins. The picture checks read icon and PNG header fields straight from the bytes, compare
// an icon's alpha channel with its mask, and check that LoadPixbuf decodes each picture to the
// right size. The three readers copy 1, 2 or 4 bytes at an offset in host byte order without
// checking bounds, so each test asserts the data's size first.
uint32_t U32(std::string_view b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;  // the build machines are little-endian, like the file format
}
uint16_t U16(std::string_view b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
uint8_t U8(std::string_view b, size_t at) {
  return uint8_t(b[at]);
}

TEST(ResourceRegistry, JoinsPiecesAndUpperCasesTheType) {
  // The empty piece adds nothing: "TP" + "F0" + "" + "rest" gives "TPF0rest".
  AddResource("TestJoined", "formdata", {"TP", "F0", "", "rest"});
  const auto* entry = FindResource("TestJoined");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, "FORMDATA");
  EXPECT_EQ(entry->value, "TPF0rest");
}

TEST(ResourceRegistry, FindsNamesInAnyLetterCaseAndIgnoresTheType) {
  AddResource("MixedCaseName", "ICO", {"a"});
  EXPECT_NE(FindResource("mixedcasename"), nullptr);
  EXPECT_NE(FindResource("MIXEDCASENAME"), nullptr);
  // A prefix of a registered name does not match, so the whole name must match.
  EXPECT_EQ(FindResource("MixedCaseNam"), nullptr);
  EXPECT_EQ(FindResource("NotRegisteredAnywhere"), nullptr);
  // Only ASCII letters fold: a Cyrillic name must match exactly.
  AddResource("Имя", "X", {"b"});
  EXPECT_NE(FindResource("Имя"), nullptr);
  EXPECT_EQ(FindResource("имя"), nullptr);
}

TEST(ResourceRegistry, TheFirstEntryOfANameWins) {
  AddResource("Twice", "A", {"first"});
  // Differs only in letter case, so this is the same name and does not replace the first entry.
  AddResource("twice", "B", {"second"});
  EXPECT_EQ(FindResource("TWICE")->value, "first");
}

TEST(ProgramIcon, HasTheIconFileLayout) {
  const std::string_view ico = EmbeddedData("/kelvane/mainicon.ico");
  // 67624 image bytes plus 22 bytes of header and one directory entry. The image is a 40-byte
  // header, 128*128*4 = 65536 bytes of pixels and a 128*16 = 2048-byte mask.
  ASSERT_EQ(ico.size(), 67646u);
  const unsigned char start[] = {0, 0, 1, 0, 1, 0};
  EXPECT_EQ(std::memcmp(ico.data(), start, 6), 0);
  // Directory entry.
  EXPECT_EQ(U8(ico, 6), 128);
  EXPECT_EQ(U8(ico, 7), 128);
  EXPECT_EQ(U8(ico, 8), 0);
  EXPECT_EQ(U8(ico, 9), 0);
  EXPECT_EQ(U16(ico, 10), 1);
  EXPECT_EQ(U16(ico, 12), 32);
  EXPECT_EQ(U32(ico, 14), 67624u);
  EXPECT_EQ(U32(ico, 18), 22u);
  // Bitmap header: the height counts the colour image and the mask.
  const uint32_t header[] = {40, 128, 256};
  // The six fields from offset 38 up to the pixels at 62 (compression through important colours)
  // are all zero.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(U32(ico, 22 + 4 * i), header[i]);
  EXPECT_EQ(U16(ico, 34), 1);
  EXPECT_EQ(U16(ico, 36), 32);
  for (size_t at = 38; at < 62; at += 4) EXPECT_EQ(U32(ico, at), 0u) << at;

  // Alpha is all or nothing, and the mask says the same (1 = transparent).
  int transparent = 0, opaque = 0;
  for (int row = 0; row < 128; ++row)
    for (int col = 0; col < 128; ++col) {
      // Four bytes per pixel from offset 62, with alpha as the fourth byte.
      const uint8_t alpha = U8(ico, 62 + (row * 128 + col) * 4 + 3);
      ASSERT_TRUE(alpha == 0 || alpha == 255) << row << "," << col;
      (alpha ? opaque : transparent)++;
      // The mask starts after the pixels, at 62 + 65536 = 65598, with 16 bytes per row and the
      // leftmost column in the high bit. For example, column 9 is byte 1, shifted right by 6.
      const bool maskBit = (U8(ico, 65598 + row * 16 + col / 8) >> (7 - col % 8)) & 1;
      EXPECT_EQ(maskBit, alpha == 0) << row << "," << col;
    }
  EXPECT_EQ(transparent + opaque, 16384);
  EXPECT_GT(transparent, 0);
  EXPECT_GT(opaque, 0);
}

TEST(ProgramIcon, DecodesToA128PixelPicture) {
  auto pixbuf = platform::LoadPixbuf(EmbeddedData("/kelvane/mainicon.ico"), "ico");
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 128);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
}

TEST(Pictures, TrayIconIsOne32PixelImage) {
  const std::string_view ico = EmbeddedData("/kelvane/tray.ico");
  // 6 + 16 + 40 + 32*32*4 + 32*4 mask bytes = 4286.
  ASSERT_EQ(ico.size(), 4286u);
  EXPECT_EQ(U16(ico, 4), 1);
  EXPECT_EQ(U8(ico, 6), 32);
  EXPECT_EQ(U8(ico, 7), 32);
  EXPECT_EQ(U16(ico, 12), 32);
  auto pixbuf = platform::LoadPixbuf(ico, "ico");
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 32);
}

TEST(Pictures, AboutPictureIsAnRgbaPng) {
  const std::string_view png = EmbeddedData("/kelvane/about.png");
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length, type, 13 data bytes and
  // CRC.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // PNG stores the width and height big-endian, so the little-endian read is byte-swapped.
  EXPECT_EQ(__builtin_bswap32(U32(png, 16)), 380u);
  EXPECT_EQ(__builtin_bswap32(U32(png, 20)), 218u);
  EXPECT_EQ(U8(png, 24), 8);  // bits per channel
  EXPECT_EQ(U8(png, 25), 6);  // colour type: RGBA
  EXPECT_EQ(U8(png, 28), 0);  // not interlaced
  auto pixbuf = platform::LoadPixbuf(png, "png");
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 380);
}

TEST(Pictures, BytesThatAreNoPictureFailToLoad) {
  EXPECT_THROW(platform::LoadPixbuf("not an icon", "ico"), platform::Exception);
}

TEST(Pictures, AnUnknownPathHasNoData) {
  // An unknown path gives an empty view, not an exception.
  EXPECT_TRUE(EmbeddedData("/kelvane/none").empty());
}

}  // namespace
