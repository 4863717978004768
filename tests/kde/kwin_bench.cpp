// Times whole runs of Trevask on a headless KWin beside the other ways to
// get the primary screen's picture from KWin, interleaved round by round:
//   trevask_kwin_bench WIDTHxHEIGHT ROUNDS TREVASK [NAME=PROGRAM ...]
// Each tool runs as the session's user, as a desktop program would:
//   trevask     TREVASK out.jpg -quality 75
//   raw-client  the tests' reference client: CaptureScreen, the raw pixels
//               written out as PPM, no encoding
//   spectacle   spectacle -b -n -f -o out.jpg, where it is installed
//   NAME        any other build of Trevask, with the same arguments
// Prints one line a tool: name, median ms, ratio of medians to Trevask's,
// median of the per-round ratios, file size, and whether the file's bytes
// equal the reference encoder's of the screen's pixels.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kde/kwin_session.h"
#include "support/jpeg_files.h"
#include "support/test_pattern.h"

namespace {

namespace fs = std::filesystem;
using trevask::testing::KwinSession;
using trevask::testing::KwinSessionOptions;

struct Tool {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::string output;
  std::vector<double> milliseconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: trevask_kwin_bench WIDTHxHEIGHT ROUNDS TREVASK [NAME=PROGRAM]\n");
    return 2;
  }
  const std::string size = argv[1];
  const int width = std::stoi(size.substr(0, size.find('x')));
  const int height = std::stoi(size.substr(size.find('x') + 1));
  const int rounds = std::stoi(argv[2]);

  KwinSessionOptions options;
  options.width = width;
  options.height = height;
  std::vector<std::pair<std::string, std::string>> builds = {{"trevask", argv[3]}};
  for (int i = 4; i < argc; ++i) {
    const std::string named = argv[i];
    builds.emplace_back(named.substr(0, named.find('=')), named.substr(named.find('=') + 1));
  }
  for (const auto& build : builds) options.screenshot_programs.push_back(build.second);
  KwinSession session(options);
  session.ShowTestPattern(0, 0, width, height);

  const std::string out = session.ScratchDir();
  std::vector<Tool> tools;
  for (const auto& [name, program] : builds) {
    tools.push_back({name,
                     session.RunnablePath(program),
                     {out + "/" + name + ".jpg", "-quality", "75"},
                     out + "/" + name + ".jpg",
                     {}});
  }
  tools.push_back({"raw-client",
                   session.RunnablePath(trevask::testing::ReferenceClientPath()),
                   {"capture", "Virtual-0", out + "/raw-client.ppm", "10000"},
                   out + "/raw-client.ppm",
                   {}});
  if (fs::exists("/usr/bin/spectacle")) {
    tools.push_back({"spectacle",
                     "/usr/bin/spectacle",
                     {"-b", "-n", "-f", "-o", out + "/spectacle.jpg"},
                     out + "/spectacle.jpg",
                     {}});
  }

  const auto n = static_cast<int>(tools.size());
  for (int round = -2; round < rounds; ++round) {  // two rounds to warm up
    for (int k = 0; k < n; ++k) {
      // Each round starts with the next tool.
      Tool& tool = tools[static_cast<std::size_t>((k + round + 2) % n)];
      const auto started = std::chrono::steady_clock::now();
      const auto run = session.Run(tool.program, tool.arguments, std::chrono::seconds(60));
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - started;
      if (run.exit_status != 0) {
        std::fprintf(stderr, "%s failed: %s%s\n", tool.name.c_str(), run.output.c_str(),
                     run.errors.c_str());
        return 1;
      }
      if (round >= 0) tool.milliseconds.push_back(took.count());
    }
  }

  const trevask::testing::ClientCapture shown = session.CaptureWithClient("Virtual-0");
  std::vector<std::uint8_t> rgb;
  for (const auto& pixel : shown.picture.pixels) {
    rgb.insert(rgb.end(), {pixel.red, pixel.green, pixel.blue});
  }
  const std::vector<std::uint8_t> reference =
      trevask::testing::ReferenceEncode(shown.picture.width, shown.picture.height, rgb, 75);

  const double base = Median(tools[0].milliseconds);
  std::printf("tool\tmedian_ms\tratio\tpaired\tbytes\tsame_bytes\n");
  for (const Tool& tool : tools) {
    std::vector<double> paired;
    for (std::size_t r = 0; r < tool.milliseconds.size(); ++r) {
      paired.push_back(tool.milliseconds[r] / tools[0].milliseconds[r]);
    }
    const bool same = trevask::testing::ReadFile(tool.output) == reference;
    std::printf("%s\t%.1f\t%.2f\t%.2f\t%ju\t%s\n", tool.name.c_str(), Median(tool.milliseconds),
                Median(tool.milliseconds) / base, Median(paired),
                static_cast<std::uintmax_t>(fs::file_size(tool.output)), same ? "yes" : "no");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "trevask_kwin_bench: %s\n", error.what());
    return 1;
  }
}
