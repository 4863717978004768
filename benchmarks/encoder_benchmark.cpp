// How fast the encoder turns blue, green, red rows into a JPEG file's bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>

#include "encode/jpeg_encoder.h"
#include "interfaces/rgb24_copy.h"

namespace trevask {
namespace {

// Desktop-like content: flat areas, sharp edges and some texture.
Rgb24Copy MakeDesktop(int width, int height) {
  Rgb24Copy rows(width, height);
  // A fixed seed gives the same picture each run, so times and sizes can be compared.
  std::uint32_t noise = 1;
  for (int y = 0; y < height; ++y) {
    auto row = rows.Row(y);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525 + 1013904223;
      // Tiles of 300 by 200 pixels, one in three a window, in diagonals: (0, 0) gives 0 and (300,
      // 400) gives 1 + 2 = 3, both windows.
      const bool window = (x / 300 + y / 200) % 3 == 0;
      // The upper 10 of every 16 rows hold strokes, 4 columns in 11, shifted from row to row.
      const bool text = window && (y % 16 < 10) && ((x * 7 + y) % 11 < 4);
      const auto base = static_cast<std::uint8_t>(window ? 240 : 40 + y * 60 / height);
      // The top four bits give 0 to 15. Outside windows the base is at most 99, so the sums below
      // stay within a byte.
      const auto grain = static_cast<std::uint8_t>(window ? 0 : (noise >> 28));
      const auto i = static_cast<std::size_t>(x) * 3;
      row[i] = static_cast<std::uint8_t>(text ? 20 : base + grain);
      row[i + 1] = static_cast<std::uint8_t>(text ? 20 : base / 2 + grain);
      row[i + 2] = static_cast<std::uint8_t>(text ? 20 : base / 3 + x * 80 / width);
    }
  }
  return rows;
}

// Width, height and threads; 0 threads: one for each processor this
// process may run on.
void BM_EncodeRgb24(benchmark::State& state) {
  // Made before the loop, so that drawing the picture is not timed.
  const Rgb24Copy rows =
      MakeDesktop(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = state.range(2) > 0 ? static_cast<int>(state.range(2))
                                         : static_cast<int>(std::thread::hardware_concurrency());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const EncodedData data = EncodeRows(rows.Rows(), 75, threads);
    // Keeps the last iteration's size for the KiB counter, which is a plain value and not a rate.
    bytes = data.Size();
    benchmark::DoNotOptimize(data.Bytes().data());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)) / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}

// Wall-clock time is used because the encoder may work on several threads, whose effort the main
// thread's processor time would not show.
BENCHMARK(BM_EncodeRgb24)
    ->ArgNames({"width", "height", "threads"})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 0}})
    ->ArgsProduct({{3840}, {2160}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace trevask
