// The encoder spread over bands and threads must write the very bytes of the
// single-threaded one, which the other encoder tests hold to libjpeg's own.
#include "encode/banded_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "encode/jpeg_encoder.h"
#include "encode/libjpeg_entropy.h"
#include "interfaces/errors.h"
#include "interfaces/rgb24_copy.h"
#include "support/jpeg_files.h"

// The library's internal header, after jpeglib.h, which it needs.
#include <jpegint.h>

namespace trevask {
namespace {

using testing::BytesOf;

// The encoder watches libjpeg's MCUs through the library's entropy encoder,
// declared by Trevask as the library's internal header declares it: this
// file does not build once the two differ.
static_assert(sizeof(LibjpegEntropyEncoder) == sizeof(jpeg_entropy_encoder));
static_assert(offsetof(LibjpegEntropyEncoder, start_pass) ==
              offsetof(jpeg_entropy_encoder, start_pass));
static_assert(offsetof(LibjpegEntropyEncoder, encode_mcu) ==
              offsetof(jpeg_entropy_encoder, encode_mcu));
static_assert(offsetof(LibjpegEntropyEncoder, finish_pass) ==
              offsetof(jpeg_entropy_encoder, finish_pass));

// Flat areas, sharp edges, text-like strokes and grain, and a band of noise
// that at high quality codes into many 0xFF bytes.
Rgb24Copy Desktop(int width, int height) {
  Rgb24Copy rows(width, height);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    auto row = rows.Row(y);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525 + 1013904223;
      const bool window = (x / 97 + y / 61) % 3 == 0;
      const bool text = window && y % 16 < 10 && (x * 7 + y) % 11 < 4;
      const bool noisy = y * 3 / std::max(height, 1) == 1 && x % 64 < 40;
      const auto i = static_cast<std::size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        int value = window ? 235 - c * 20 : 30 + (y * 90 / height) + c * 25;
        if (text) value = 16;
        if (noisy) value = static_cast<int>((noise >> (8 + c * 8)) & 0xFF);
        row[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(value);
      }
    }
  }
  return rows;
}

TEST(BandedEncoderTest, EveryCutGivesTheSingleThreadedBytes) {
  struct Size {
    int width;
    int height;
  };
  // Whole MCUs, and sizes that end inside one in either direction.
  const Size sizes[] = {{1, 1},     {7, 9},     {17, 33},    {64, 48},
                        {257, 300}, {640, 481}, {1366, 768}, {1921, 1081}};
  for (const Size& size : sizes) {
    const Rgb24Copy rows = Desktop(size.width, size.height);
    for (const int quality : {1, 50, 75, 95, 100}) {
      const std::vector<std::uint8_t> whole =
          BytesOf(EncodeRows(rows.Rows(), static_cast<std::uint8_t>(quality)));
      // One thread doing every band in turn, as many as there are bands, and
      // fewer.
      for (const auto& [bands, threads] : {std::pair{2, 2}, {3, 1}, {3, 2}, {8, 3}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " quality " +
                     std::to_string(quality) + ", " + std::to_string(bands) + " bands on " +
                     std::to_string(threads) + " threads");
        const std::optional<EncodedData> banded =
            EncodeInBands(rows.Rows(), static_cast<std::uint8_t>(quality), bands, threads);
        ASSERT_TRUE(banded.has_value());
        EXPECT_EQ(BytesOf(*banded), whole);
      }
    }
  }
}

// Through the encoder's own entry, on more threads than this machine may
// have, the file is libjpeg's reference encoding of the same pixels.
TEST(BandedEncoderTest, ThreadsWriteTheReferenceEncoding) {
  const Rgb24Copy rows = Desktop(1280, 720);
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < rows.Height(); ++y) {
    const auto row = rows.Row(y);
    for (int x = 0; x < rows.Width(); ++x) {
      const auto i = static_cast<std::size_t>(x) * 3;
      rgb.insert(rgb.end(), {row[i + 2], row[i + 1], row[i]});
    }
  }
  for (const int threads : {2, 3, 8}) {
    EXPECT_EQ(BytesOf(EncodeRows(rows.Rows(), 90, threads)),
              testing::ReferenceEncode(rows.Width(), rows.Height(), rgb, 90))
        << threads << " threads";
  }
}

// A band whose encoding fails fails the whole, with the error the encoder
// in one piece raises; nothing is joined.
TEST(BandedEncoderTest, AFailingBandRaisesTheLibrarysError) {
  const Rgb24Copy too_wide = Desktop(65501, 64);  // wider than JPEG allows
  std::string alone;
  try {
    EncodeRows(too_wide.Rows(), 75);
  } catch (const EJPEG& error) {
    alone = error.Message();
  }
  ASSERT_FALSE(alone.empty());
  for (const int bands : {2, 4}) {
    try {
      EncodeInBands(too_wide.Rows(), 75, bands, 2);
      ADD_FAILURE() << bands << " bands: no error";
    } catch (const EJPEG& error) {
      EXPECT_EQ(error.Message(), alone) << bands << " bands";
    }
  }
}

TEST(BandedEncoderTest, SmallPicturesAndOneThreadStayInOnePiece) {
  EXPECT_EQ(BandsFor(1920, 1080, 1), 0);
  EXPECT_EQ(BandsFor(100, 100, 8), 0);
  EXPECT_EQ(BandsFor(4000, 16, 8), 0);  // one MCU row
  EXPECT_GE(BandsFor(1920, 1080, 2), 2);
  EXPECT_LE(BandsFor(1920, 1080, 64), (1080 + 15) / 16);
}

}  // namespace
}  // namespace trevask
