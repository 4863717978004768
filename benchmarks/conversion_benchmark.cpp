// How fast the display's pixels become the encoder's blue, green, red rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/pixel_format.h"

namespace trevask {
namespace {

void BM_ConvertToBgr24(benchmark::State& state, PixelFormat format) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // Rows lie end to end without padding: 1920 pixels take 7680 bytes at 32 bits and 3840 at 16.
  const std::size_t stride = static_cast<std::size_t>(width * format.bits_per_pixel / 8);
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height));
  // As 31 is odd, the bytes run through all 256 values before repeating, so the input is varied
  // yet the same in each run.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  Rgb24Copy out(width, height);
  for (auto _ : state) {
    ConvertToBgr24(pixels.data(), stride, format, out);
    // Nothing reads the result, so without these two calls the compiler could drop the conversion
    // being timed.
    benchmark::DoNotOptimize(out.Data());
    benchmark::ClobberMemory();
  }
  // Given per iteration, here 2.0736 for 1920 by 1080; the library multiplies by the iterations
  // and divides by the time.
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_ConvertToBgr24, bgrx32, PixelFormat{32, 0xFF0000, 0x00FF00, 0x0000FF, false})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertToBgr24, rgb565, PixelFormat{16, 0xF800, 0x07E0, 0x001F, false})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trevask
