// libjpeg's entropy encoder interface, as every libjpeg since IJG 6b
// declares it in its internal header (which not every system installs): the
// methods the compressor calls for each pass and for each MCU. Trevask
// wraps the MCU method of a running compressor to see the blocks go by;
// tests check this declaration against the library's own.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace trevask {

struct LibjpegEntropyEncoder {
  void (*start_pass)(j_compress_ptr cinfo, boolean gather_statistics);
  boolean (*encode_mcu)(j_compress_ptr cinfo, JBLOCKROW* mcu_data);
  void (*finish_pass)(j_compress_ptr cinfo);
};

// The running compressor's entropy encoder.
inline LibjpegEntropyEncoder* EntropyEncoderOf(j_compress_ptr cinfo) {
  return reinterpret_cast<LibjpegEntropyEncoder*>(cinfo->entropy);
}

}  // namespace trevask
