#include "encode/banded_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "encode/huffman_bits.h"
#include "encode/libjpeg_compressor.h"
#include "encode/libjpeg_entropy.h"

namespace trevask {
namespace {

// Pixel rows in an MCU row, with 2x2-subsampled chroma.
constexpr int kMcuHeight = 16;

// Each component's last DC, from which the next block's DC is coded.
using DcPredictors = std::array<int, MAX_COMPS_IN_SCAN>;

// What a band's compressor shows of its scan as the MCUs go by: the shape of
// an MCU, the tables, the first MCU's blocks and the last DC of each
// component.
struct BandWatch {
  boolean (*encode_mcu)(j_compress_ptr, JBLOCKROW*) = nullptr;  // the library's own
  JDIMENSION mcus_left = 0;
  bool seen_first = false;
  int blocks = 0;
  std::size_t component[C_MAX_BLOCKS_IN_MCU] = {};  // of each block, its place in the scan
  HuffmanCodes dc[MAX_COMPS_IN_SCAN];
  HuffmanCodes ac[MAX_COMPS_IN_SCAN];
  JBLOCK first[C_MAX_BLOCKS_IN_MCU] = {};
  DcPredictors last_dc = {};
  JBLOCK sentinel[C_MAX_BLOCKS_IN_MCU] = {};
};

// Codes each MCU through the library's own coder, watching it go by. After
// the band's last MCU comes one more, the sentinel: each block flat at its
// component's last DC, so that it codes as nothing but zero differences and
// ends of block. Its known bits mark where the band's own bits end, before
// the padding that the library adds.
boolean EncodeMcuAndWatch(j_compress_ptr cinfo, JBLOCKROW* mcu) {
  auto* watch = static_cast<BandWatch*>(cinfo->client_data);
  if (!watch->seen_first) {
    for (int b = 0; b < watch->blocks; ++b) std::memcpy(watch->first[b], mcu[b][0], sizeof(JBLOCK));
    watch->seen_first = true;
  }
  if (watch->encode_mcu(cinfo, mcu) == FALSE) return FALSE;
  for (int b = 0; b < watch->blocks; ++b) watch->last_dc[watch->component[b]] = mcu[b][0][0];
  if (--watch->mcus_left > 0) return TRUE;
  JBLOCKROW sentinel[C_MAX_BLOCKS_IN_MCU];
  for (int b = 0; b < watch->blocks; ++b) {
    std::memset(watch->sentinel[b], 0, sizeof(JBLOCK));
    watch->sentinel[b][0] = static_cast<JCOEF>(watch->last_dc[watch->component[b]]);
    sentinel[b] = &watch->sentinel[b];
  }
  return watch->encode_mcu(cinfo, sentinel);
}

void StartWatching(j_compress_ptr cinfo, void* context) {
  auto* watch = static_cast<BandWatch*>(context);
  cinfo->client_data = watch;
  watch->blocks = cinfo->blocks_in_MCU;
  for (int b = 0; b < watch->blocks; ++b) {
    watch->component[b] = static_cast<std::size_t>(cinfo->MCU_membership[b]);
  }
  for (int c = 0; c < cinfo->comps_in_scan; ++c) {
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    const JHUFF_TBL* dc = cinfo->dc_huff_tbl_ptrs[component->dc_tbl_no];
    const JHUFF_TBL* ac = cinfo->ac_huff_tbl_ptrs[component->ac_tbl_no];
    watch->dc[c] = MakeHuffmanCodes(dc->bits, dc->huffval);
    watch->ac[c] = MakeHuffmanCodes(ac->bits, ac->huffval);
  }
  watch->mcus_left = cinfo->MCUs_per_row * cinfo->MCU_rows_in_scan;
  // The coder is set for the pass when the compression starts; from here on
  // each MCU goes through the watch.
  LibjpegEntropyEncoder* entropy = EntropyEncoderOf(cinfo);
  watch->encode_mcu = entropy->encode_mcu;
  entropy->encode_mcu = EncodeMcuAndWatch;
}

struct Band {
  int first_row = 0;
  int rows = 0;
  EncodedData data;
  Compressor compressor;
  BandWatch watch;
  bool failed = false;  // libjpeg failed; compressor says how
  std::exception_ptr error;
  // Once encoded: the scan's bits unstuffed, the band's own being
  // [first_mcu_end, end) after its first MCU; `joinable` when the band
  // coded its first MCU and its sentinel as the tables say.
  std::span<const std::uint8_t> bits;  // in `data`, after the header
  std::size_t header = 0;              // bytes before the scan
  std::size_t height_at = 0;           // where the frame header keeps the height
  std::size_t first_mcu_end = 0;
  std::size_t end = 0;
  bool joinable = false;
};

// The blocks of one MCU, coded with the DC predictors in `dc`.
void PutMcu(BitWriter& out, const BandWatch& watch, const JBLOCK* blocks, DcPredictors dc) {
  for (int b = 0; b < watch.blocks; ++b) {
    const std::size_t c = watch.component[b];
    PutBlock(out, blocks[b], dc[c], watch.dc[c], watch.ac[c]);
  }
}

// Bits as a coder writes them, without stuffing, padded to a whole byte.
struct LooseBits {
  std::vector<std::uint8_t> bytes;
  std::size_t count = 0;
};

// The most bits one MCU can take: each of its blocks at most a 16-bit code
// and 11 value bits for each of its 64 coefficients.
constexpr std::size_t kMostMcuBytes = C_MAX_BLOCKS_IN_MCU * 64 * 27 / 8 + 8;

template <typename Write>
LooseBits Coded(Write write) {
  LooseBits bits;
  bits.bytes.resize(kMostMcuBytes);
  BitWriter out(bits.bytes, /*stuffed=*/false);
  write(out);
  bits.count = out.Count();
  out.PadWithOnes();
  bits.bytes.resize(out.Bytes().size());
  return bits;
}

// Where a band's file holds its scan: after the header up to and including
// the scan's own, before the end marker. Also where the frame header keeps
// the picture's height. Nothing for a file not laid out so.
struct FileParts {
  std::size_t height_at = 0;
  std::size_t scan_begin = 0;
  std::size_t scan_end = 0;
};

std::optional<FileParts> PartsOf(std::span<const std::uint8_t> file) {
  FileParts parts;
  std::size_t at = 2;  // after the start of image
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const int marker = file[at + 1];
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (marker == 0xC0) parts.height_at = at + 5;
    at += 2 + length;
    if (marker == 0xDA) {
      parts.scan_begin = at;
      break;
    }
  }
  if (parts.height_at == 0 || parts.scan_begin == 0 || file.size() < parts.scan_begin + 2 ||
      file[file.size() - 2] != 0xFF || file[file.size() - 1] != 0xD9) {
    return std::nullopt;
  }
  parts.scan_end = file.size() - 2;
  return parts;
}

bool LastBitIsZero(const LooseBits& bits) {
  return bits.count > 0 && BitAt(bits.bytes, bits.count - 1) == 0;
}

// Takes the band's scan out of its file and finds its own bits in it,
// checking on the way that the band coded its first MCU and its sentinel as
// the tables say. Done by the thread that encoded the band.
void Prepare(Band& band) {
  const std::optional<FileParts> parts = PartsOf(std::as_const(band.data).Bytes());
  if (!parts || !band.watch.seen_first) return;
  // In place: the band's file is no longer needed whole.
  const std::span<std::uint8_t> scan =
      band.data.Bytes().subspan(parts->scan_begin, parts->scan_end - parts->scan_begin);
  band.bits = scan.first(Unstuff(scan));
  band.header = parts->scan_begin;
  band.height_at = parts->height_at;
  const std::span<const std::uint8_t> bits = band.bits;
  // The sentinel codes no differences from the DCs before it, and must end
  // with a zero bit, or the padding would hide its end.
  const LooseBits sentinel = Coded(
      [&](BitWriter& out) { PutMcu(out, band.watch, band.watch.sentinel, band.watch.last_dc); });
  if (!LastBitIsZero(sentinel)) return;
  // The band's last bit of its own comes before the sentinel, whose last bit
  // is the last zero before the padding.
  std::size_t end = bits.size() * 8;
  while (end > 0 && BitAt(bits, end - 1) != 0) --end;
  if (end < sentinel.count ||
      !SameBits(bits, end - sentinel.count, sentinel.bytes, sentinel.count)) {
    return;
  }
  band.end = end - sentinel.count;
  // Its first MCU, coded from predictors of zero as the band began.
  const LooseBits first =
      Coded([&](BitWriter& out) { PutMcu(out, band.watch, band.watch.first, DcPredictors{}); });
  if (first.count > band.end || !SameBits(bits, 0, first.bytes, first.count)) return;
  band.first_mcu_end = first.count;
  band.joinable = true;
}

void EncodeBand(Band& band, const Rgb24Copy& rows, std::uint8_t quality) {
  try {
    ReserveForPicture(band.data,
                      static_cast<std::size_t>(rows.Width()) * static_cast<std::size_t>(band.rows));
    band.failed = CreateCompressor(band.compressor, band.data) != 0 ||
                  Compress(band.compressor, rows, band.first_row, band.rows, quality, StartWatching,
                           &band.watch) != 0;
    if (!band.failed) Prepare(band);
  } catch (...) {
    band.error = std::current_exception();
  }
}

// Joins the bands' scans into the one scan of the whole picture: each
// band's first MCU coded again with the DC predictors the band before left,
// then the rest of its bits at the running bit position.
std::optional<EncodedData> Join(const std::vector<std::unique_ptr<Band>>& bands, int height) {
  const Band& first = *bands.front();
  const std::span<const std::uint8_t> head = std::as_const(first.data).Bytes();
  std::size_t scan_bytes = 0;
  for (const auto& band : bands) {
    if (!band->joinable) return std::nullopt;
    scan_bytes += band->bits.size();
  }

  // The scan goes straight after the header, in room for every byte of it
  // stuffed (pages never written cost nothing).
  EncodedData whole;
  const std::size_t header = first.header;
  const std::size_t room = 2 * (scan_bytes + bands.size() * kMostMcuBytes) + 2;
  if (!whole.Reserve(header + room)) RaiseOutOfStreamMemory();
  std::uint8_t* to = whole.End();
  std::memcpy(to, head.data(), header);
  to[first.height_at] = static_cast<std::uint8_t>(height >> 8);
  to[first.height_at + 1] = static_cast<std::uint8_t>(height);
  BitWriter out(std::span(to + header, room - 2), /*stuffed=*/true);
  // The first band's first MCU codes from zero predictors, as it did.
  DcPredictors dc = {};
  for (const auto& band : bands) {
    PutMcu(out, band->watch, band->watch.first, dc);
    out.PutRange(band->bits, band->first_mcu_end, band->end);
    dc = band->watch.last_dc;
  }
  out.PadWithOnes();
  if (out.Overflowed()) return std::nullopt;
  const std::size_t scan = out.Bytes().size();
  to[header + scan] = 0xFF;
  to[header + scan + 1] = 0xD9;
  whole.Commit(header + scan + 2);
  return whole;
}

}  // namespace

int BandsFor(int width, int height, int threads) {
  // Below this many pixels a picture encodes in well under a millisecond,
  // about what starting threads and joining costs.
  constexpr long kLeastPixels = 256L * 256;
  // Each band at least this many MCU rows; about four bands a thread, so
  // that bands slower than the rest (text, say) even out.
  constexpr int kLeastMcuRows = 4;
  constexpr int kBandsPerThread = 4;
  if (threads < 2 || static_cast<long>(width) * height < kLeastPixels) return 0;
  const int mcu_rows = (height + kMcuHeight - 1) / kMcuHeight;
  const int bands = std::min(threads * kBandsPerThread, mcu_rows / kLeastMcuRows);
  return bands >= 2 ? bands : 0;
}

std::optional<EncodedData> EncodeInBands(const Rgb24Copy& rows, std::uint8_t quality, int bands,
                                         int threads) {
  const int mcu_rows = (rows.Height() + kMcuHeight - 1) / kMcuHeight;
  bands = std::clamp(bands, 1, mcu_rows);
  std::vector<std::unique_ptr<Band>> parts;
  for (int i = 0; i < bands; ++i) {
    auto band = std::make_unique<Band>();
    band->first_row = i * mcu_rows / bands * kMcuHeight;
    const int end = std::min((i + 1) * mcu_rows / bands * kMcuHeight, rows.Height());
    band->rows = end - band->first_row;
    parts.push_back(std::move(band));
  }

  std::atomic<int> next = 0;
  auto work = [&] {
    for (int i = next++; i < bands; i = next++)
      EncodeBand(*parts[static_cast<std::size_t>(i)], rows, quality);
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < std::min(threads, bands); ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads; this one and those started do the rest
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();

  for (const auto& band : parts) {
    if (band->error) std::rethrow_exception(band->error);
    if (band->failed) RaiseLibraryError(band->compressor);
  }
  return Join(parts, rows.Height());
}

}  // namespace trevask
