#include "encode/jpeg_encoder.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <string>

#include "interfaces/errors.h"

namespace trevask {
namespace {

// libjpeg is C: its failures must never unwind through its frames as C++
// exceptions. error_exit jumps back to the one function that called into the
// library (whose locals need no destructors), which returns the message code;
// the C++ error is raised only after that.
struct ErrorManager {
  jpeg_error_mgr library;  // first, so a j_common_ptr's err converts to it
  std::jmp_buf jump;
  int code;
};

[[noreturn]] void LeaveLibrary(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  errors->code = errors->library.msg_code;
  // libjpeg's documented way out of a failure; see the note above.
  std::longjmp(errors->jump, 1);  // NOLINT(cert-err52-cpp)
}

// Warnings and trace messages are dropped: the program prints nothing of its
// own accord.
void DropMessage(j_common_ptr /*cinfo*/, int /*level*/) {}
void DropOutput(j_common_ptr /*cinfo*/) {}
void FormatNothing(j_common_ptr /*cinfo*/, char* buffer) { buffer[0] = '\0'; }

// A destination that writes straight into the encoded data's free room and
// grows it when full, so the bytes are never copied.
struct Destination {
  jpeg_destination_mgr library;  // first, so cinfo->dest converts to it
  EncodedData* data;
  bool out_of_memory;
};

constexpr std::size_t kMinimumRoom = std::size_t{64} * 1024;

void HandOutRoom(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
  destination->library.next_output_byte = destination->data->End();
  destination->library.free_in_buffer = destination->data->Free();
}

void InitDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
  if (!destination->data->Reserve(kMinimumRoom)) {
    destination->out_of_memory = true;
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  HandOutRoom(cinfo);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
  // The library calls this with the whole room filled; asking for a little
  // more room doubles the data once.
  destination->data->Commit(destination->data->Free());
  if (!destination->data->Reserve(kMinimumRoom)) {
    destination->out_of_memory = true;
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  HandOutRoom(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
  destination->data->Commit(destination->data->Free() - destination->library.free_in_buffer);
}

// The compressor and its managers, destroyed on every path. Destroying is
// safe on a compressor that was never (or only half) created: it starts
// zeroed, and the library frees only what it has allocated.
struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  Destination destination{};

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// Each returns 0, or the library's message code when it failed.
int CreateCompressor(Compressor& compressor, EncodedData& data) {
  jpeg_compress_struct* cinfo = &compressor.cinfo;
  cinfo->err = jpeg_std_error(&compressor.errors.library);
  compressor.errors.library.error_exit = LeaveLibrary;
  compressor.errors.library.emit_message = DropMessage;
  compressor.errors.library.output_message = DropOutput;
  compressor.errors.library.format_message = FormatNothing;
  compressor.errors.code = 0;
  if (setjmp(compressor.errors.jump) != 0) return compressor.errors.code;  // NOLINT(cert-err52-cpp)
  jpeg_create_compress(cinfo);
  compressor.destination.library.init_destination = InitDestination;
  compressor.destination.library.empty_output_buffer = EmptyOutputBuffer;
  compressor.destination.library.term_destination = TermDestination;
  compressor.destination.data = &data;
  cinfo->dest = &compressor.destination.library;
  return 0;
}

int Compress(Compressor& compressor, const Rgb24Copy& rows, int quality) {
  jpeg_compress_struct* cinfo = &compressor.cinfo;
  if (setjmp(compressor.errors.jump) != 0) return compressor.errors.code;  // NOLINT(cert-err52-cpp)
  cinfo->image_width = static_cast<JDIMENSION>(rows.Width());
  cinfo->image_height = static_cast<JDIMENSION>(rows.Height());
  cinfo->input_components = 3;
  // The rows hold blue, green, red: this input space hands them over as
  // they are and keeps the colours true.
  cinfo->in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg only reads the row, but its interface is not const.
    JSAMPROW row = const_cast<JSAMPROW>(rows.Row(static_cast<int>(cinfo->next_scanline)).data());
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

[[noreturn]] void RaiseLibraryError(const Compressor& compressor) {
  if (compressor.destination.out_of_memory) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  throw EJPEG("JPEG error #" + std::to_string(compressor.errors.code));
}

}  // namespace

EncodedData EncodeJpeg(const CaptureBitmap& picture, std::uint8_t quality) {
  if (picture.Width() <= 0 || picture.Height() <= 0) return {};
  // The copy lives until the encoding has ended, failed or not.
  const Rgb24Copy rows = picture.MakeRgb24Copy();
  return EncodeRgb24(rows, quality);
}

EncodedData EncodeRgb24(const Rgb24Copy& rows, std::uint8_t quality) {
  EncodedData data;
  Compressor compressor;
  if (CreateCompressor(compressor, data) != 0) RaiseLibraryError(compressor);
  // Room for a typical picture from the start; pages never written cost
  // nothing, and the data still grows should it need more.
  const std::size_t pixels =
      static_cast<std::size_t>(rows.Width()) * static_cast<std::size_t>(rows.Height());
  if (!data.Reserve(pixels / 2 + kMinimumRoom)) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  if (Compress(compressor, rows, quality) != 0) RaiseLibraryError(compressor);
  return data;
}

}  // namespace trevask
