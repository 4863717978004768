// The QImage formats KWin may name, read as Qt lays them out.
#include "platform/kwin/qimage_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/pixel_format.h"

namespace trevask {
namespace {

// One pixel of each format, built as Qt stores it (a word in the machine's
// byte order, or bytes in the order the name spells), with alpha (where
// there is any) short of full, converts to the colour it was built from:
// red full, green none, blue about half. A black pixel follows it, so that
// a wrong pixel size shows too.
TEST(QImageFormatTest, EachFormatReadsItsOwnChannels) {
  struct Case {
    const char* name;
    std::uint32_t format;
    int bytes;
    std::uint32_t word;                     // when `memory` is empty
    std::vector<std::uint8_t> memory = {};  // bytes in memory order
  };
  const Case cases[] = {
      {"RGB32", 4, 4, 0xFFu << 24 | 0xFFu << 16 | 0x80u},
      {"ARGB32", 5, 4, 0x7Fu << 24 | 0xFFu << 16 | 0x80u},
      {"ARGB32_Premultiplied", 6, 4, 0xFFu << 24 | 0xFFu << 16 | 0x80u},
      {"RGB16", 7, 2, 0x1Fu << 11 | 0x10u},
      {"RGB555", 11, 2, 0x1Fu << 10 | 0x10u},
      {"RGB888", 13, 3, 0, {0xFF, 0x00, 0x80}},
      {"RGB444", 14, 2, 0xFu << 8 | 0x8u},
      {"ARGB4444_Premultiplied", 15, 2, 0x7u << 12 | 0xFu << 8 | 0x8u},
      {"RGBX8888", 16, 4, 0, {0xFF, 0x00, 0x80, 0xFF}},
      {"RGBA8888", 17, 4, 0, {0xFF, 0x00, 0x80, 0x7F}},
      {"RGBA8888_Premultiplied", 18, 4, 0, {0xFF, 0x00, 0x80, 0xFF}},
      {"BGR30", 19, 4, 0x3u << 30 | 0x200u << 20 | 0x3FFu},
      {"A2BGR30_Premultiplied", 20, 4, 0x1u << 30 | 0x200u << 20 | 0x3FFu},
      {"RGB30", 21, 4, 0x3u << 30 | 0x3FFu << 20 | 0x200u},
      {"A2RGB30_Premultiplied", 22, 4, 0x2u << 30 | 0x3FFu << 20 | 0x200u},
      {"BGR888", 29, 3, 0, {0x80, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    const std::optional<PixelFormat> format = PixelFormatOfQImage(c.format);
    ASSERT_TRUE(format) << c.name;
    ASSERT_TRUE(IsConvertible(*format)) << c.name;
    std::vector<std::uint8_t> pixels = c.memory;
    if (pixels.empty()) {
      pixels.resize(static_cast<std::size_t>(c.bytes));
      if (c.bytes == 2) {
        const auto half_word = static_cast<std::uint16_t>(c.word);
        std::memcpy(pixels.data(), &half_word, 2);
      } else {
        std::memcpy(pixels.data(), &c.word, 4);
      }
    }
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.bytes)) << c.name;
    pixels.resize(pixels.size() * 2, 0);
    Rgb24Copy out(2, 1);
    ConvertToBgr24(pixels.data(), static_cast<std::ptrdiff_t>(pixels.size()), *format, out);
    const auto row = out.Row(0);
    EXPECT_EQ(row[2], 255) << c.name << " red";
    EXPECT_EQ(row[1], 0) << c.name << " green";
    EXPECT_NEAR(row[0], 128, 8) << c.name << " blue";
    EXPECT_EQ(row[3] | row[4] | row[5], 0) << c.name << " the black pixel after it";
  }
}

TEST(QImageFormatTest, OtherFormatsAreNotGuessedAt) {
  // Invalid (KWin's empty picture), Mono, Indexed8, ARGB8565_Premultiplied,
  // Grayscale8, RGBA64, RGBX16FPx4, and a number Qt has not used yet.
  for (const std::uint32_t format : {0u, 1u, 3u, 8u, 24u, 26u, 30u, 99u}) {
    EXPECT_FALSE(PixelFormatOfQImage(format)) << format;
  }
}

}  // namespace
}  // namespace trevask
