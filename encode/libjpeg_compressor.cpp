#include "encode/libjpeg_compressor.h"

#include <jerror.h>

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

void HandOutRoom(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  destination->library.next_output_byte = destination->data->End();
  destination->library.free_in_buffer = destination->data->Free();
}

void InitDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (!destination->data->Reserve(kMinimumJpegRoom)) {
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

void TermDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  destination->data->Commit(destination->data->Free() - destination->library.free_in_buffer);
}

}  // namespace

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

int Compress(Compressor& compressor, const Rgb24Copy& rows, int first, int count, int quality,
             void (*started)(j_compress_ptr, void*), void* context) {
  jpeg_compress_struct* cinfo = &compressor.cinfo;
  if (setjmp(compressor.errors.jump) != 0) return compressor.errors.code;  // NOLINT(cert-err52-cpp)
  cinfo->image_width = static_cast<JDIMENSION>(rows.Width());
  cinfo->image_height = static_cast<JDIMENSION>(count);
  cinfo->input_components = 3;
  // The rows hold blue, green, red: this input space hands them over as
  // they are and keeps the colours true.
  cinfo->in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  if (started != nullptr) started(cinfo, context);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg only reads the row, but its interface is not const.
    JSAMPROW row =
        const_cast<JSAMPROW>(rows.Row(first + static_cast<int>(cinfo->next_scanline)).data());
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

void ReserveForPicture(EncodedData& data, std::size_t pixels) {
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
