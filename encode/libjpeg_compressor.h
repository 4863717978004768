// A libjpeg compress object writing into EncodedData, whose failures come
// back as codes instead of jumps through C++ frames.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "encode/encoded_data.h"
#include "interfaces/picture_rows.h"

namespace trevask {

// libjpeg is C: its failures must never unwind through its frames as C++
// exceptions. error_exit jumps back to the one function that called into the
// library (whose locals need no destructors), which returns the message code;
// the C++ error is raised only after that.
struct JpegErrorManager {
  jpeg_error_mgr library;  // first, so a j_common_ptr's err converts to it
  std::jmp_buf jump;
  int code;
};

// A destination that writes straight into the encoded data's free room and
// grows it when full, so the bytes are never copied.
struct JpegDestination {
  jpeg_destination_mgr library;  // first, so cinfo->dest converts to it
  EncodedData* data;
  bool out_of_memory;
};

// The compressor and its managers, destroyed on every path. Destroying is
// safe on a compressor that was never (or only half) created: it starts
// zeroed, and the library frees only what it has allocated.
struct Compressor {
  jpeg_compress_struct cinfo{};
  JpegErrorManager errors{};
  JpegDestination destination{};

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// Hands the compressor a picture's rows, a few at a time: the picture's own
// where the library reads them as they lie, else converted into memory of
// its own, so that no copy of the whole picture is ever made.
class RowReader {
 public:
  // The most rows Read gives at once: one MCU row.
  static constexpr int kRowsAtOnce = 16;

  // Raises EOutOfResources when the converted rows' memory cannot be had.
  explicit RowReader(const PictureRows& rows);

  const PictureRows& Rows() const { return rows_; }
  // Points `out[0]` to `out[count - 1]` at rows `first` on, `count` at most
  // kRowsAtOnce, once they are in. Raises the capture's error when the rows
  // will never come.
  void Read(int first, int count, JSAMPROW* out);

 private:
  const PictureRows& rows_;
  std::unique_ptr<std::uint8_t[]> converted_;
};

// Room for at least this much from the first write on.
inline constexpr std::size_t kMinimumJpegRoom = std::size_t{64} * 1024;

// Each returns 0, or the library's message code when it failed.
int CreateCompressor(Compressor& compressor, EncodedData& data);
// Encodes `count` rows of `rows` from `first` as a picture of its own, with
// Trevask's settings at `quality`. `started`, when given, is called with
// `context` once the compression has started, before the first row.
int Compress(Compressor& compressor, RowReader& rows, int first, int count, int quality,
             void (*started)(j_compress_ptr, void*) = nullptr, void* context = nullptr);

// Room in `data` for the encoding of `pixels` pixels, as a typical picture
// takes, from the start; pages never written cost nothing, and the data still
// grows should it need more. Raises EStreamError when it cannot be had.
void ReserveForPicture(EncodedData& data, std::size_t pixels);

// EStreamError, for encoded data that cannot grow.
[[noreturn]] void RaiseOutOfStreamMemory();
// That when the data could not grow, else EJPEG "JPEG error #<code>".
[[noreturn]] void RaiseLibraryError(const Compressor& compressor);
// The same, for a failure kept as its code and whether the data could not
// grow.
[[noreturn]] void RaiseLibraryError(int code, bool out_of_memory);

}  // namespace trevask
