#include "encode/banded_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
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
  // Its file is in the output of the thread that encoded it, from
  // `file_begin`.
  std::size_t output = 0;
  std::size_t file_begin = 0;
  BandWatch watch;
  int library_error = 0;  // libjpeg's message code when it failed
  bool out_of_memory = false;
  std::exception_ptr error;
  // Once encoded: the scan's bits unstuffed, `bits` bytes after the file's
  // header, the band's own being [first_mcu_end, end) after its first MCU;
  // `joinable` when the band coded its first MCU and its sentinel as the
  // tables say.
  std::size_t bits = 0;
  std::size_t header = 0;     // bytes before the scan
  std::size_t height_at = 0;  // where the frame header keeps the height
  std::size_t first_mcu_end = 0;
  std::size_t end = 0;
  bool joinable = false;
  // Where its bits go in the whole scan, once every band is encoded.
  struct Placement {
    std::vector<std::uint8_t> first;  // its first MCU coded again, unstuffed
    std::size_t first_count = 0;      // bits in `first`
    std::uint32_t lead = 0;           // the bands before's bits in its first byte
    int lead_count = 0;
    std::size_t offset = 0;  // where its bytes begin in the scan, stuffed
    std::size_t size = 0;    // how many bytes, stuffed
  } place;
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
void Prepare(Band& band, std::span<std::uint8_t> file) {
  const std::optional<FileParts> parts = PartsOf(file);
  if (!parts || !band.watch.seen_first) return;
  // In place: the band's file is no longer needed whole.
  const std::span<std::uint8_t> scan =
      file.subspan(parts->scan_begin, parts->scan_end - parts->scan_begin);
  band.bits = Unstuff(scan);
  band.header = parts->scan_begin;
  band.height_at = parts->height_at;
  const std::span<const std::uint8_t> bits = scan.first(band.bits);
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

// What the threads share: the bands, each thread's output, which holds the
// files of the bands it encoded one after the other, a count of the bands
// taken for each step, and the whole file, laid out once every share's size
// is known.
struct Work {
  std::vector<std::unique_ptr<Band>> bands;
  std::vector<EncodedData> outputs;
  std::array<std::atomic<int>, 3> next = {};  // encode, measure, write
  bool planned = false;
  EncodedData whole;
  std::size_t header = 0;  // where the scan begins in `whole`
  bool laid_out = false;
  std::atomic<bool> misplaced = false;  // a share did not fit its place
  std::exception_ptr error;             // raised while planning or laying out

  std::span<std::uint8_t> FileOf(const Band& band) {
    return outputs[band.output].Bytes().subspan(band.file_begin);
  }
  // Valid once every band is encoded, and outputs grow no more.
  std::span<const std::uint8_t> BitsOf(const Band& band) const {
    return std::as_const(outputs[band.output])
        .Bytes()
        .subspan(band.file_begin + band.header, band.bits);
  }
};

// Encodes the band on the thread's compressor, which appends its file to
// the thread's output. False when it failed, and the compressor is no
// longer fit for use.
bool EncodeBand(Work& work, Band& band, std::size_t output, Compressor& compressor, RowReader& rows,
                std::uint8_t quality) {
  try {
    band.output = output;
    band.file_begin = work.outputs[output].Size();
    band.library_error =
        Compress(compressor, rows, band.first_row, band.rows, quality, StartWatching, &band.watch);
    if (band.library_error != 0) {
      band.out_of_memory = compressor.destination.out_of_memory;
      return false;
    }
    Prepare(band, work.FileOf(band));
    return true;
  } catch (...) {
    band.error = std::current_exception();
    return false;
  }
}

// Runs `step` for each band not yet taken by another thread.
template <typename Step>
void ForEachBand(Work& work, std::atomic<int>& next, Step step) {
  const int count = static_cast<int>(work.bands.size());
  for (int i = next++; i < count; i = next++)
    step(*work.bands[static_cast<std::size_t>(i)], i == count - 1);
}

// One thread's share of the encoding: bands taken in turn, while any are
// left, all on one compressor into one output. Reusing them, rather than
// one of each for each band, keeps the memory already touched in use from
// one band to the next.
void EncodeBands(Work& work, std::size_t output, const PictureRows& rows, std::uint8_t quality) {
  EncodedData& out = work.outputs[output];
  std::optional<RowReader> reader;
  Compressor compressor;
  bool created = false;
  const int count = static_cast<int>(work.bands.size());
  for (int i = work.next[0]++; i < count; i = work.next[0]++) {
    Band& band = *work.bands[static_cast<std::size_t>(i)];
    if (!created) {
      try {
        reader.emplace(rows);
        ReserveForPicture(out, static_cast<std::size_t>(rows.width) *
                                   static_cast<std::size_t>(rows.height) / work.outputs.size());
      } catch (...) {
        band.error = std::current_exception();
        return;
      }
      band.library_error = CreateCompressor(compressor, out);
      if (band.library_error != 0) return;
      created = true;
    }
    if (!EncodeBand(work, band, output, compressor, *reader, quality)) return;
  }
}

// The bands' scans joined make the one scan of the whole picture: each
// band's first MCU coded again with the DC predictors the band before left,
// then the rest of its bits, at the running bit position, stuffed anew.
// Each band's share of the scan's bytes begins at the byte that holds its
// first bit, which it writes with the last bits of the bands before it
// ("lead"), and ends before the byte that holds the next band's first bit;
// the last band's share ends with the padding. So the shares are written
// apart, each by a thread of its own.

// Plans each band's share: its first MCU, and the bits that lead it. Done
// once, when every band is encoded. False when some band cannot be joined.
bool PlanShares(const Work& work) {
  const auto& bands = work.bands;
  if (!std::ranges::all_of(bands, [](const auto& band) { return band->joinable; })) return false;
  DcPredictors dc = {};  // the first band's first MCU codes from zero, as it did
  std::size_t offset = 0;
  std::uint32_t recent = 0;  // the last bits so far, up to seven
  for (const auto& band : bands) {
    Band::Placement& place = band->place;
    LooseBits first =
        Coded([&](BitWriter& out) { PutMcu(out, band->watch, band->watch.first, dc); });
    place.first = std::move(first.bytes);
    place.first_count = first.count;
    place.lead_count = static_cast<int>(offset % 8);
    place.lead = recent & ((1U << place.lead_count) - 1);
    const std::size_t own = band->end - band->first_mcu_end;
    const std::size_t count = place.first_count + own;
    for (std::size_t i = count > 7 ? count - 7 : 0; i < count; ++i) {
      const unsigned bit =
          i < place.first_count
              ? BitAt(place.first, i)
              : BitAt(work.BitsOf(*band), band->first_mcu_end + i - place.first_count);
      recent = (recent << 1 | bit) & 0x7F;
    }
    offset += count;
    dc = band->watch.last_dc;
  }
  return true;
}

// Puts the band's share of the scan into `out`, its own bits a piece at a
// time, each followed by a call of `between`. The bits that end inside the
// byte the next band's share begins with stay in `out`, unwritten.
template <typename Between>
void PutShare(BitWriter& out, const Band& band, std::span<const std::uint8_t> bits, bool last,
              Between between) {
  constexpr std::size_t kPieceBits = std::size_t{8} * 4096;
  out.Put(band.place.lead, band.place.lead_count);
  out.PutRange(band.place.first, 0, band.place.first_count);
  between();
  for (std::size_t from = band.first_mcu_end; from < band.end; from += kPieceBits) {
    out.PutRange(bits, from, std::min(from + kPieceBits, band.end));
    between();
  }
  if (last) out.PadWithOnes();
}

// How many bytes the band's share takes, stuffed: it is written into a
// small room, used again for each piece (at most 4 KiB in, twice that out).
std::size_t ShareSize(const Band& band, std::span<const std::uint8_t> bits, bool last) {
  std::array<std::uint8_t, 2 * 4096 + 64> room;
  BitWriter out(room, /*stuffed=*/true);
  std::size_t size = 0;
  PutShare(out, band, bits, last, [&] { size += out.Restart(); });
  return size + out.Restart();
}

// Sets each share's place after the header, with room for the end marker.
void LayOut(Work& work, int height, std::size_t pixels) {
  std::size_t scan = 0;
  for (const auto& band : work.bands) {
    band->place.offset = scan;
    scan += band->place.size;
  }
  const Band& first = *work.bands.front();
  const std::span<const std::uint8_t> head = work.FileOf(first);
  work.header = first.header;
  // As much room as the encoder in one piece takes, though the scan may need
  // less: when the same room is asked for again and again (an encoder kept
  // running), the allocator then keeps it at hand instead of handing it
  // back to the system and touching fresh pages each time.
  ReserveForPicture(work.whole, pixels);
  if (!work.whole.Reserve(work.header + scan + 2)) RaiseOutOfStreamMemory();
  std::uint8_t* to = work.whole.End();
  std::memcpy(to, head.data(), work.header);
  to[first.height_at] = static_cast<std::uint8_t>(height >> 8);
  to[first.height_at + 1] = static_cast<std::uint8_t>(height);
  to[work.header + scan] = 0xFF;
  to[work.header + scan + 1] = 0xD9;
  work.laid_out = true;
}

// Where the threads wait for each other between steps; the last to come
// runs `between` alone, with the step's number (0 first), before any goes
// on. (Not std::barrier: with
// mingw-w64's GCC 12, whose atomic waits have no futex under them, its
// wait can miss the wake and hang.)
template <typename Between>
class Steps {
 public:
  Steps(int threads, Between between) : expected_(threads), between_(between) {}

  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    const unsigned step = step_.load(std::memory_order_relaxed);
    if (++arrived_ == expected_) {
      between_(step);
      arrived_ = 0;
      step_.store(step + 1, std::memory_order_release);
      lock.unlock();
      all_came_.notify_all();
      return;
    }
    lock.unlock();
    // The others are most often microseconds away, and the threads are no
    // more than the processors: a short spin spares falling asleep and
    // being woken, which costs tens of microseconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
      if (step_.load(std::memory_order_acquire) != step) return;
      std::this_thread::yield();
    }
    lock.lock();
    all_came_.wait(lock, [&] { return step_.load(std::memory_order_acquire) != step; });
  }
  // For a thread that will never come: one fewer to wait for.
  void Drop() {
    const std::lock_guard lock(mutex_);
    --expected_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_came_;
  int expected_;
  int arrived_ = 0;
  std::atomic<unsigned> step_ = 0;  // changed under the mutex, read also without
  Between between_;
};

// One thread's part in each step; between steps it waits for the others.
template <typename Between>
void TakePart(Work& work, std::size_t part, Steps<Between>& steps, const PictureRows& rows,
              std::uint8_t quality) {
  EncodeBands(work, part, rows, quality);
  steps.ArriveAndWait();  // planned
  if (work.planned) {
    ForEachBand(work, work.next[1], [&](Band& band, bool last) {
      band.place.size = ShareSize(band, work.BitsOf(band), last);
    });
  }
  steps.ArriveAndWait();  // laid out
  if (!work.laid_out) return;
  // Each share's fresh pages are first touched by the thread that writes it.
  ForEachBand(work, work.next[2], [&](Band& band, bool last) {
    BitWriter out(std::span(work.whole.End() + work.header + band.place.offset, band.place.size),
                  /*stuffed=*/true);
    PutShare(out, band, work.BitsOf(band), last, [] {});
    if (out.Overflowed() || out.Bytes().size() != band.place.size) work.misplaced = true;
  });
}

}  // namespace

int BandsFor(int width, int height, int threads) {
  // Below this many pixels a picture encodes in well under a millisecond,
  // about what starting threads and joining costs.
  constexpr long kLeastPixels = 256L * 256;
  // Bands of at least this many MCU rows on average; about four bands a
  // thread, so that bands slower than the rest (text, say) even out.
  constexpr int kLeastMcuRows = 4;
  constexpr int kBandsPerThread = 4;
  if (threads < 2 || static_cast<long>(width) * height < kLeastPixels) return 0;
  const int mcu_rows = (height + kMcuHeight - 1) / kMcuHeight;
  const int bands = std::min(threads * kBandsPerThread, mcu_rows / kLeastMcuRows);
  return bands >= 2 ? bands : 0;
}

std::optional<EncodedData> EncodeInBands(const PictureRows& rows, std::uint8_t quality, int bands,
                                         int threads) {
  const int mcu_rows = (rows.height + kMcuHeight - 1) / kMcuHeight;
  bands = std::clamp(bands, 1, mcu_rows);
  Work work;
  // Bands grow smaller down the picture, the first about three times the
  // last: the threads take them in order, so the last ones taken, which
  // decide when the last thread is done, are short.
  const auto weight = [&](int i) { return static_cast<long>(bands - i) + bands / 3 + 1; };
  long total = 0;
  for (int i = 0; i < bands; ++i) total += weight(i);
  long before = 0;
  int first_mcu_row = 0;
  for (int i = 0; i < bands; ++i) {
    before += weight(i);
    // At least one MCU row for this band and for each after it.
    const int end_mcu_row = std::clamp(static_cast<int>(mcu_rows * before / total),
                                       first_mcu_row + 1, mcu_rows - (bands - 1 - i));
    auto band = std::make_unique<Band>();
    band->first_row = first_mcu_row * kMcuHeight;
    band->rows = std::min(end_mcu_row * kMcuHeight, rows.height) - band->first_row;
    work.bands.push_back(std::move(band));
    first_mcu_row = end_mcu_row;
  }

  // Between the steps, one thread alone plans the shares, then lays them
  // out; a failure there is kept for the caller's thread.
  auto between_steps = [&](unsigned step) noexcept {
    try {
      if (step == 0) {
        const bool encoded = std::ranges::all_of(
            work.bands, [](const auto& band) { return !band->error && band->library_error == 0; });
        work.planned = encoded && PlanShares(work);
      } else if (work.planned) {
        LayOut(work, rows.height,
               static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height));
      }
    } catch (...) {
      work.error = std::current_exception();
    }
  };
  const int parts = std::min(threads, bands);
  work.outputs.resize(static_cast<std::size_t>(parts));
  Steps steps(parts, between_steps);
  std::vector<std::thread> workers;
  for (int t = 1; t < parts; ++t) {
    try {
      workers.emplace_back(
          [&, t] { TakePart(work, static_cast<std::size_t>(t), steps, rows, quality); });
    } catch (const std::system_error&) {
      // Fewer threads: this one and those started do the rest.
      for (; t < parts; ++t) steps.Drop();
    }
  }
  TakePart(work, 0, steps, rows, quality);
  for (std::thread& worker : workers) worker.join();

  for (const auto& band : work.bands) {
    if (band->error) std::rethrow_exception(band->error);
    if (band->library_error != 0) RaiseLibraryError(band->library_error, band->out_of_memory);
  }
  if (work.error) std::rethrow_exception(work.error);
  if (!work.laid_out || work.misplaced) return std::nullopt;
  const Band& last = *work.bands.back();
  work.whole.Commit(work.header + last.place.offset + last.place.size + 2);
  return std::move(work.whole);
}

}  // namespace trevask
