/*
 * Takes JPEG bytes apart in two independent ways: ReadSegments walks the markers by itself, while
 * Decode has libjpeg turn the file into pixels. ReferenceEncode gets its bytes by passing a PPM
 * through the cjpeg program, with a TempFolder for the exchange. An error inside libjpeg jumps
 * back to DecodeInto, and Decode throws only after it has destroyed the decompressor.
 */
#include "support/jpeg_files.h"

#include "encode/encoded_data.h"

#include <stdlib.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>

namespace trevask::testing {

std::vector<Segment> ReadSegments(std::span<const std::uint8_t> file) {
  std::vector<Segment> segments;
  std::size_t at = 0;
  auto need = [&](std::size_t count) {
    if (at + count > file.size()) throw std::runtime_error("file ends inside a segment");
  };
  while (at < file.size()) {
    need(2);
    if (file[at] != 0xFF) throw std::runtime_error("no marker at " + std::to_string(at));
    const std::uint8_t marker = file[at + 1];
    at += 2;
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back({marker, {}});
      if (marker == 0xD9) break;
      continue;
    }
    need(2);
    // The length is big-endian and counts its own two bytes: 00 04 gives 4, so two payload bytes
    // follow and `at` moves on by 4.
    const std::size_t length = std::size_t{file[at]} << 8 | file[at + 1];
    need(length);
    segments.push_back({marker,
                        {file.begin() + static_cast<long>(at + 2),
                         file.begin() + static_cast<long>(at + length)}});
    at += length;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker that is not a stuffed
      // zero or a restart marker.
      while (at + 1 < file.size() && !(file[at] == 0xFF && file[at + 1] != 0x00 &&
                                       (file[at + 1] < 0xD0 || file[at + 1] > 0xD7))) {
        // Scan data that ends without a marker leaves `at` on the last byte, so the next need(2)
        // throws.
        ++at;
      }
    }
  }
  return segments;
}

namespace {

struct DecodeErrors {
  // Must stay the first member: libjpeg keeps only a pointer to it, which the handlers cast back
  // to DecodeErrors.
  jpeg_error_mgr library;
  std::jmp_buf jump;
};

[[noreturn]] void FailDecode(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->jump, 1);
}

// libjpeg only warns of corrupt data, such as a file cut short, and fills in
// grey; for a test that is as broken as a file it cannot read at all.
void FailOnWarning(j_common_ptr cinfo, int level) {
  if (level < 0) FailDecode(cinfo);
}

// Returns false when libjpeg failed; fills `image` otherwise.
bool DecodeInto(jpeg_decompress_struct* cinfo, std::span<const std::uint8_t> file,
                DecodedImage* image) {
  // Set before the first libjpeg call, so that a failed creation lands here too. The jump runs no
  // destructors, so no local here may need one; the pixel vector belongs to Decode.
  if (setjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(cinfo, TRUE);
  // jpeg_read_header sets a default for this, so the choice has to come after it, and before the
  // start, which works out the output size.
  cinfo->out_color_space = JCS_RGB;
  jpeg_start_decompress(cinfo);
  image->width = static_cast<int>(cinfo->output_width);
  image->height = static_cast<int>(cinfo->output_height);
  image->rgb.resize(static_cast<std::size_t>(image->width) *
                    static_cast<std::size_t>(image->height) * 3);
  while (cinfo->output_scanline < cinfo->output_height) {
    // jpeg_read_scanlines advances output_scanline; at width 2, row 1 starts at byte 1 * 2 * 3 =
    // 6.
    JSAMPROW row = image->rgb.data() +
                   std::size_t{cinfo->output_scanline} * static_cast<std::size_t>(image->width) * 3;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

DecodedImage Decode(std::span<const std::uint8_t> file) {
  // Zeroed, so that after an early failure in creation the destroy call finds no memory manager
  // and frees nothing.
  jpeg_decompress_struct cinfo{};
  DecodeErrors errors{};
  cinfo.err = jpeg_std_error(&errors.library);
  errors.library.error_exit = FailDecode;
  errors.library.emit_message = FailOnWarning;
  DecodedImage image;
  const bool decoded = DecodeInto(&cinfo, file, &image);
  jpeg_destroy_decompress(&cinfo);
  if (!decoded) throw std::runtime_error("libjpeg cannot decode the file");
  return image;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReferenceEncode(int width, int height, std::span<const std::uint8_t> rgb,
                                          int quality) {
  const TempFolder folder;
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> ppm(header.begin(), header.end());
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  WriteFile(folder / "in.ppm", ppm);
  const std::string command = "cjpeg -quality " + std::to_string(quality) +
                              " -baseline -outfile '" + (folder / "out.jpg") + "' '" +
                              (folder / "in.ppm") + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cjpeg failed");
  // The result is filled before `folder` goes out of scope and removes both files.
  return ReadFile(folder / "out.jpg");
}

TempFolder::TempFolder() {
  // A writable array, because mkdtemp puts the chosen name in place of the X's.
  char name[] = "/tmp/trevask-test-XXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

TempFolder::~TempFolder() {
  // Takes file system errors that remove_all would otherwise throw, which would end the program
  // from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> BytesOf(const EncodedData& data) {
  return {data.Bytes().begin(), data.Bytes().end()};
}

}  // namespace trevask::testing
