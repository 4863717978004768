/*
 * Encodes a run of picture rows with libjpeg straight into an EncodedData that grows as it fills.
 * CreateCompressor must come first, as it installs the error hooks and the destination that
 * Compress then relies on. Compress pulls rows through RowReader in small groups, while the
 * library calls the destination functions to get room and to commit what it wrote. A library
 * failure jumps back into whichever of those two functions is running and becomes its return code,
 * which RaiseLibraryError turns into an exception.
 */
#include "encode/libjpeg_compressor.h"

#include <jerror.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "interfaces/errors.h"

namespace trevask {
namespace {

[[noreturn]] void LeaveLibrary(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  errors->code = errors->library.msg_code;
  // libjpeg's documented way out of a failure; see the note in the header.
  std::longjmp(errors->jump, 1);  // NOLINT(cert-err52-cpp)
}

// Warnings and trace messages are dropped: the program prints nothing of its
// own accord.
void DropMessage(j_common_ptr /*cinfo*/, int /*level*/) {}
void DropOutput(j_common_ptr /*cinfo*/) {}
void FormatNothing(j_common_ptr /*cinfo*/, char* buffer) { buffer[0] = '\0'; }

// Points the library at the free room as it now stands. It has to follow each Reserve, since the
// earlier pointer and count no longer describe that room.
void HandOutRoom(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  destination->library.next_output_byte = destination->data->End();
  destination->library.free_in_buffer = destination->data->Free();
}

void InitDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (!destination->data->Reserve(kMinimumJpegRoom)) {
    // Set before ERREXIT, which does not return. The flag tells this failure from libjpeg's own
    // allocation failures, which carry the same message code.
    destination->out_of_memory = true;
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  HandOutRoom(cinfo);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  // The library calls this with the whole room filled; asking for a little
  // more room doubles the data once.
  destination->data->Commit(destination->data->Free());
  if (!destination->data->Reserve(kMinimumJpegRoom)) {
    destination->out_of_memory = true;
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  HandOutRoom(cinfo);
  return TRUE;
}

// Commits only the used part of the last room: with 65536 bytes handed out and 60000 left, 5536
// are added. Until jpeg_finish_compress calls this, those bytes are not counted in the data.
void TermDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  destination->data->Commit(destination->data->Free() - destination->library.free_in_buffer);
}

J_COLOR_SPACE ColorSpaceOf(RowLayout layout) {
  switch (layout) {
    case RowLayout::kBgr:
      return JCS_EXT_BGR;
    case RowLayout::kRgb:
      return JCS_EXT_RGB;
    case RowLayout::kBgrx:
      return JCS_EXT_BGRX;
    case RowLayout::kRgbx:
      return JCS_EXT_RGBX;
    case RowLayout::kXbgr:
      return JCS_EXT_XBGR;
    case RowLayout::kXrgb:
      return JCS_EXT_XRGB;
  }
  return JCS_EXT_BGR;
}

}  // namespace

RowReader::RowReader(const PictureRows& rows) : rows_(rows) {
  if (rows.pixels != nullptr) return;
  // Room for one group of three-byte pixels: a width of 1920 takes 1920 * 3 * 16 = 92160 bytes.
  // Every Read reuses it, so converted rows last only until the next call.
  const std::size_t size = static_cast<std::size_t>(rows.width) * 3 * kRowsAtOnce;
  converted_.reset(new (std::nothrow) std::uint8_t[size]);
  if (!converted_) throw EOutOfResources("Out of system resources");
}

void RowReader::Read(int first, int count, JSAMPROW* out) {
  // Waits for the end of the group, exclusive: rows 16 to 31 need 32 rows in. This must precede
  // both branches, as each depends on those rows.
  if (rows_.arriving != nullptr) rows_.arriving->WaitFor(first + count);
  // libjpeg only reads the rows, but its interface is not const.
  if (rows_.pixels != nullptr) {
    for (int i = 0; i < count; ++i) {
      out[i] = const_cast<JSAMPROW>(rows_.pixels + rows_.stride * (first + i));
    }
    return;
  }
  rows_.convert(first, count, converted_.get());
  const std::size_t row_bytes = static_cast<std::size_t>(rows_.width) * 3;
  for (int i = 0; i < count; ++i) {
    out[i] = converted_.get() + row_bytes * static_cast<std::size_t>(i);
  }
}

int CreateCompressor(Compressor& compressor, EncodedData& data) {
  jpeg_compress_struct* cinfo = &compressor.cinfo;
  cinfo->err = jpeg_std_error(&compressor.errors.library);
  compressor.errors.library.error_exit = LeaveLibrary;
  compressor.errors.library.emit_message = DropMessage;
  compressor.errors.library.output_message = DropOutput;
  compressor.errors.library.format_message = FormatNothing;
  compressor.errors.code = 0;
  // Armed before the first library call that can fail. The jump target dies when this function
  // returns, so Compress sets its own.
  if (setjmp(compressor.errors.jump) != 0) return compressor.errors.code;  // NOLINT(cert-err52-cpp)
  jpeg_create_compress(cinfo);
  compressor.destination.library.init_destination = InitDestination;
  compressor.destination.library.empty_output_buffer = EmptyOutputBuffer;
  compressor.destination.library.term_destination = TermDestination;
  compressor.destination.data = &data;
  // Set after jpeg_create_compress, which clears the structure except for a few fields such as
  // err.
  cinfo->dest = &compressor.destination.library;
  return 0;
}

int Compress(Compressor& compressor, RowReader& rows, int first, int count, int quality,
             void (*started)(j_compress_ptr, void*), void* context) {
  jpeg_compress_struct* cinfo = &compressor.cinfo;
  if (setjmp(compressor.errors.jump) != 0) return compressor.errors.code;  // NOLINT(cert-err52-cpp)
  // Converted rows are blue, green, red; the picture's own are as they lie.
  const RowLayout layout = rows.Rows().pixels != nullptr ? rows.Rows().layout : RowLayout::kBgr;
  cinfo->image_width = static_cast<JDIMENSION>(rows.Rows().width);
  // The height is that of the run, not of the whole picture; `first` matters only when rows are
  // read.
  cinfo->image_height = static_cast<JDIMENSION>(count);
  cinfo->input_components = BytesPerPixel(layout);
  // An input space of the pixels' own order hands them over as they are and
  // keeps the colours true: the same bytes whatever the order.
  cinfo->in_color_space = ColorSpaceOf(layout);
  // Needs in_color_space already set, because it picks the JPEG colour space from it, and it
  // resets the quality, so jpeg_set_quality comes after.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  if (started != nullptr) started(cinfo, context);
  std::array<JSAMPROW, RowReader::kRowsAtOnce> group{};
  while (cinfo->next_scanline < cinfo->image_height) {
    const int next = static_cast<int>(cinfo->next_scanline);
    // The last group may be short: 40 rows go as 16, 16 and 8. Progress is taken from
    // next_scanline, the library's own count of the rows it accepted.
    const int group_rows = std::min(RowReader::kRowsAtOnce, count - next);
    rows.Read(first + next, group_rows, group.data());
    jpeg_write_scanlines(cinfo, group.data(), static_cast<JDIMENSION>(group_rows));
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

void ReserveForPicture(EncodedData& data, std::size_t pixels) {
  // Half a byte per pixel plus the minimum: 1920 by 1080 reserves 1036800 + 65536 = 1102336 bytes.
  if (!data.Reserve(pixels / 2 + kMinimumJpegRoom)) RaiseOutOfStreamMemory();
}

void RaiseOutOfStreamMemory() { throw EStreamError("Out of memory while expanding memory stream"); }

void RaiseLibraryError(const Compressor& compressor) {
  RaiseLibraryError(compressor.errors.code, compressor.destination.out_of_memory);
}

void RaiseLibraryError(int code, bool out_of_memory) {
  if (out_of_memory) RaiseOutOfStreamMemory();
  throw EJPEG("JPEG error #" + std::to_string(code));
}

}  // namespace trevask
