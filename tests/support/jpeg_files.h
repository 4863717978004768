// Reading JPEG files back in tests, and the reference encoder to compare with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trevask {
class EncodedData;
}

namespace trevask::testing {

// The bytes an encoder wrote, as a vector that a test can compare and print.
std::vector<std::uint8_t> BytesOf(const EncodedData& data);

// One marker segment: its marker byte (after 0xFF) and its payload (without
// the length field). SOI and EOI have no payload; the entropy-coded data
// after SOS is skipped.
struct Segment {
  std::uint8_t marker = 0;
  std::vector<std::uint8_t> payload;
};
std::vector<Segment> ReadSegments(std::span<const std::uint8_t> file);

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // red, green, blue per pixel, rows top first
};
// Decodes with libjpeg; throws std::runtime_error on a broken file, and on
// one libjpeg only warns of (corrupt data, a file cut short).
DecodedImage Decode(std::span<const std::uint8_t> file);

// What `cjpeg -quality Q -baseline` (libjpeg-turbo's own tool) writes for
// the picture given as red, green, blue bytes.
std::vector<std::uint8_t> ReferenceEncode(int width, int height, std::span<const std::uint8_t> rgb,
                                          int quality);

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes);

// A fresh folder under /tmp, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace trevask::testing
