/*
 * Checks the encoder's output at three depths: marker segments and tables read back from the
 * bytes, pixels decoded again, and whole files compared with a reference encoder given the same
 * pixels. An in-memory picture, often filled with a synthetic gradient, goes to EncodeJpeg; the
 * row-layout test calls EncodeRows directly, so that it can choose the stride, layout, converter
 * and thread count. The remaining cases pin the edges: empty sizes, the greatest width, a read
 * that throws and the growth of the output buffer.
 */
#include "encode/jpeg_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "fakes/picture_bitmap.h"
#include "interfaces/errors.h"
#include "interfaces/picture_rows.h"
#include "support/jpeg_files.h"

namespace trevask {
namespace {

using testing::BytesOf;
using testing::ReadSegments;
using testing::Segment;

// A picture with detail in every 16x16 unit, as red, green, blue bytes.
std::vector<std::uint8_t> Gradient(int width, int height) {
  // Rows run from the top without padding, 3 * width bytes each. The casts wrap modulo 256: at x =
  // 60, y = 0 red is 300 - 256 = 44, and such jumps put sharp edges into the blocks.
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb.push_back(static_cast<std::uint8_t>(x * 5 + y));
      rgb.push_back(static_cast<std::uint8_t>(y * 3));
      rgb.push_back(static_cast<std::uint8_t>((x ^ y) * 7));
    }
  }
  return rgb;
}

TEST(JpegEncoderTest, WritesTheBaselineJfifLayout) {
  // With luminance at 2x2 an MCU covers 16x16 pixels, so 33x17 needs 3 x 2 of them, mostly padding
  // at the right and bottom. The header must still state the true size.
  const PictureBitmap picture(33, 17, Gradient(33, 17));
  const std::vector<std::uint8_t> file = BytesOf(EncodeJpeg(picture, 75));
  const std::vector<Segment> segments = ReadSegments(file);

  std::vector<int> markers;
  for (const Segment& segment : segments) markers.push_back(segment.marker);
  // In order: SOI, APP0, two DQT, SOF0, four DHT, SOS, EOI. Each table has a segment of its own,
  // which the fixed indexes below rely on.
  EXPECT_THAT(markers, ::testing::ElementsAre(0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4,
                                              0xDA, 0xD9));
  // Stops the test here on a wrong count, since the checks below index up to segment 9.
  ASSERT_EQ(segments.size(), 11U);
  // APP0: JFIF 1.01, aspect ratio only, density 1 x 1, no thumbnail.
  EXPECT_EQ(segments[1].payload,
            (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  // One byte for precision and table number, then 64 entries of one byte. The high half of that
  // first byte is 0 for 8-bit entries, so 0x00 and 0x01 are tables 0 and 1.
  EXPECT_EQ(segments[2].payload.size(), 65U);
  EXPECT_EQ(segments[2].payload[0], 0x00);
  EXPECT_EQ(segments[3].payload[0], 0x01);
  // SOF0: 8 bits, 17 high, 33 wide, Y at 2x2 on table 0, Cb and Cr at 1x1 on table 1.
  EXPECT_EQ(segments[4].payload,
            (std::vector<std::uint8_t>{8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // A DHT payload is one byte of class and number, 16 code-length counts and the symbols: 1 + 16 +
  // 12 = 29 for DC, 1 + 16 + 162 = 179 for AC. The high half of the first byte is 0 for DC and 1
  // for AC, the low half is the table number.
  const std::array<std::pair<std::size_t, std::uint8_t>, 4> huffman = {
      {{29, 0x00}, {179, 0x10}, {29, 0x01}, {179, 0x11}}};
  for (std::size_t i = 0; i < huffman.size(); ++i) {
    EXPECT_EQ(segments[5 + i].payload.size(), huffman[i].first);
    EXPECT_EQ(segments[5 + i].payload[0], huffman[i].second);
  }
  // Three components, each with its DC and AC table: Y on tables 0, Cb and Cr on tables 1. The
  // closing 0, 63, 0 is one scan over all the coefficients, as baseline needs.
  EXPECT_EQ(segments[9].payload,
            (std::vector<std::uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// The Annex K tables in natural order, and the zigzag order DQT uses.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i is the natural index of the i-th value in the file: entry 2 is 8, the start of the
// second row.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

std::vector<int> Natural(const Segment& dqt) {
  // Undoes the zigzag so that a table compares with the ones above. Byte 0 of the payload is the
  // table number, hence i + 1; the payload must hold one whole 8-bit table, 65 bytes.
  std::vector<int> natural(64);
  for (std::size_t i = 0; i < 64; ++i)
    natural[static_cast<std::size_t>(kZigzag[i])] = dqt.payload[i + 1];
  return natural;
}

TEST(JpegEncoderTest, ScalesTheStandardTablesByQuality) {
  struct Case {
    std::uint8_t quality;
    int (*entry)(int annex_k);
  };
  // The usual libjpeg scale in percent is 5000 / quality below 50 and 200 - 2 * quality from
  // there, with results held to 1..255. Quality 100 gives 0 percent, raised to 1; quality 1 gives
  // 5000 percent, so even the smallest entry, 10, becomes 500 and is cut to 255.
  const Case cases[] = {
      {50, [](int k) { return k; }},
      {100, [](int) { return 1; }},
      {1, [](int) { return 255; }},
      {75, [](int k) { return (k + 1) / 2; }},  // half, rounded: 16, 11, 10 give 8, 6, 5
  };
  const PictureBitmap picture(16, 16);
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> file = BytesOf(EncodeJpeg(picture, c.quality));
    const std::vector<Segment> segments = ReadSegments(file);
    ASSERT_GE(segments.size(), 4U);
    std::vector<int> luminance;
    std::vector<int> chrominance;
    for (std::size_t i = 0; i < 64; ++i) {
      luminance.push_back(c.entry(kLuminance[i]));
      chrominance.push_back(c.entry(kChrominance[i]));
    }
    EXPECT_EQ(Natural(segments[2]), luminance) << "quality " << int{c.quality};
    EXPECT_EQ(Natural(segments[3]), chrominance) << "quality " << int{c.quality};
  }
}

TEST(JpegEncoderTest, KeepsTheColoursTrue) {
  // Pure primaries make a swap of red and blue, or a wrong conversion, miss by far more than the
  // tolerance.
  for (const std::uint32_t colour : {0xFF0000U, 0x00FF00U, 0x0000FFU}) {
    const PictureBitmap picture(24, 24, {}, colour);
    const testing::DecodedImage decoded = testing::Decode(BytesOf(EncodeJpeg(picture, 90)));
    ASSERT_EQ(decoded.rgb.size(), 24U * 24U * 3U);
    for (int channel = 0; channel < 3; ++channel) {
      // The colour is 0xRRGGBB, so the shifts are 16, 8 and 0: 0x00FF00 gives 255 for channel 1
      // and 0 for the others.
      const int expected = (colour >> (16 - 8 * channel)) & 0xFF;
      // The first pixel stands for the whole, as the picture has one colour. The margin of 3
      // allows for rounding in the colour conversion and the quantisation.
      EXPECT_NEAR(decoded.rgb[static_cast<std::size_t>(channel)], expected, 3)
          << std::hex << colour << " channel " << channel;
    }
  }
}

TEST(JpegEncoderTest, EqualsTheReferenceEncoderByteForByte) {
  struct Case {
    int width;
    int height;
    std::uint8_t quality;
  };
  // Whole MCUs, one pixel over in both directions, a single pixel that must fill a whole MCU, and
  // 97x61, which leaves 1 column and 13 rows over.
  for (const Case c : {Case{64, 32, 75}, Case{33, 17, 90}, Case{1, 1, 1}, Case{97, 61, 100}}) {
    const std::vector<std::uint8_t> rgb = Gradient(c.width, c.height);
    const PictureBitmap picture(c.width, c.height, rgb);
    EXPECT_EQ(BytesOf(EncodeJpeg(picture, c.quality)),
              testing::ReferenceEncode(c.width, c.height, rgb, c.quality))
        << c.width << "x" << c.height << " at " << int{c.quality};
  }
}

// The rows read as they lie, in every layout the library takes, or handed
// over converted a few at a time: each is the reference encoding of the same
// pixels, in one piece and in bands. The fourth byte holds garbage, which
// must not count; the rows are padded, and the last one is stored first.
TEST(JpegEncoderTest, EveryRowLayoutGivesTheSameBytes) {
  struct Case {
    RowLayout layout;
    std::array<int, 3> red_green_blue;  // where each lies in a pixel
  };
  const Case cases[] = {{RowLayout::kBgr, {2, 1, 0}},  {RowLayout::kRgb, {0, 1, 2}},
                        {RowLayout::kBgrx, {2, 1, 0}}, {RowLayout::kRgbx, {0, 1, 2}},
                        {RowLayout::kXbgr, {3, 2, 1}}, {RowLayout::kXrgb, {1, 2, 3}}};
  const int width = 300;
  const int height = 260;  // large enough for bands, and not whole MCUs
  const std::vector<std::uint8_t> rgb = Gradient(width, height);
  const std::vector<std::uint8_t> reference = testing::ReferenceEncode(width, height, rgb, 85);
  const auto at = [&](int x, int y) { return rgb.data() + (y * width + x) * 3; };
  for (const Case& c : cases) {
    const int bytes = BytesPerPixel(c.layout);
    // Twelve bytes of padding end each row: 912 bytes for three-byte layouts, 1212 for four. A
    // reader that took width * bytes as the stride would drift.
    const std::ptrdiff_t stride = width * bytes + 12;
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(stride * height), 0xA5);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = stored.data() + stride * (height - 1 - y);
      for (int x = 0; x < width; ++x) {
        for (int channel = 0; channel < 3; ++channel) {
          row[x * bytes + c.red_green_blue[static_cast<std::size_t>(channel)]] = at(x, y)[channel];
        }
      }
    }
    PictureRows rows;
    rows.width = width;
    rows.height = height;
    // Points at the top row of the picture, which lies last in memory; the negative stride then
    // leads down the picture towards the start of the buffer.
    rows.pixels = stored.data() + stride * (height - 1);
    rows.stride = -stride;
    rows.layout = c.layout;
    for (const int threads : {1, 2, 3}) {
      EXPECT_EQ(BytesOf(EncodeRows(rows, 85, threads)), reference)
          << "layout " << static_cast<int>(c.layout) << ", " << threads << " threads";
    }
  }
  PictureRows converted;
  converted.width = width;
  converted.height = height;
  int widest_ask = 0;
  // Must fill `out` with `count` rows from `first` on, packed without padding and blue first,
  // whatever order the source has.
  converted.convert = [&](int first, int count, std::uint8_t* out) {
    widest_ask = std::max(widest_ask, count);
    for (int y = first; y < first + count; ++y) {
      for (int x = 0; x < width; ++x, out += 3) {
        out[0] = at(x, y)[2];
        out[1] = at(x, y)[1];
        out[2] = at(x, y)[0];
      }
    }
  };
  for (const int threads : {1, 2}) {
    EXPECT_EQ(BytesOf(EncodeRows(converted, 85, threads)), reference) << threads << " threads";
  }
  EXPECT_LE(widest_ask, 16);  // converted an MCU row at a time, never the whole
}

TEST(JpegEncoderTest, NoWidthOrHeightGivesNoBytesAndNoCopy) {
  // The zero read count shows that the size is checked before the picture is touched.
  for (const auto& [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{0, 0}}) {
    const PictureBitmap picture(width, height);
    EXPECT_EQ(EncodeJpeg(picture, 75).Size(), 0U);
    EXPECT_EQ(picture.times_read, 0);
  }
}

TEST(JpegEncoderTest, TooWideIsALibraryError) {
  // 65500 is libjpeg's limit for a side. One pixel more must raise and, below, the limit itself
  // must pass, which fixes the boundary exactly.
  const PictureBitmap picture(65501, 1);
  try {
    EncodeJpeg(picture, 75);
    FAIL() << "no error raised";
  } catch (const EJPEG& error) {
    EXPECT_THAT(error.Message(), ::testing::MatchesRegex("JPEG error #[0-9]+"));
  }
  const PictureBitmap widest(65500, 1);
  EXPECT_GT(EncodeJpeg(widest, 75).Size(), 0U);
}

TEST(JpegEncoderTest, AFailedReadIsRaisedUnchanged) {
  PictureBitmap picture(16, 16);
  // The exception starts in the middle of an encoding and must come out with its own type, not
  // turned into an EJPEG.
  picture.on_read = [] { throw EOutOfResources("Not enough storage"); };
  EXPECT_THROW(EncodeJpeg(picture, 75), EOutOfResources);
}

// Noise at quality 90 and 100 encodes to more than the room reserved at
// first: the data grows once and three times, each time to twice its size,
// so it never holds more than twice what it needs.
TEST(JpegEncoderTest, GrowsByDoublingForLargeOutput) {
  const int side = 512;
  std::vector<std::uint8_t> noise(static_cast<std::size_t>(side * side * 3));
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise) {
    // The product wraps at 32 bits, and the fixed seed gives the same noise on each run. The top
    // byte is used because the low bits of such a generator repeat after short periods.
    state = state * 1664525 + 1013904223;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  const PictureBitmap picture(side, side, noise);
  for (const std::uint8_t quality : {std::uint8_t{90}, std::uint8_t{100}}) {
    const EncodedData data = EncodeJpeg(picture, quality);
    // 512 * 512 / 2 + 65536 = 196608 bytes. A result no larger would leave the growth untested.
    EXPECT_GT(data.Size(), static_cast<std::size_t>(side * side / 2 + 64 * 1024));
    EXPECT_LE(data.Capacity(), 2 * data.Size()) << "quality " << int{quality};
    EXPECT_EQ(BytesOf(data), testing::ReferenceEncode(side, side, noise, quality));
  }
}

}  // namespace
}  // namespace trevask
