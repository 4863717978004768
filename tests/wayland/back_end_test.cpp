// The parts of the Wayland back-end that need no compositor: the pixel
// formats, the choice of the primary output, the outputs' places in the
// picture of them all, finding the compositor's socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/pixel_format.h"
#include "platform/wayland/compositor_socket.h"
#include "platform/wayland/output_copy.h"
#include "platform/wayland/shm_format.h"
#include "platform/wayland/wayland_screen.h"
#include "support/jpeg_files.h"

namespace trevask {
namespace {

// One pixel of each format, built from the layout DRM's format definitions
// give (a little-endian word, channels from the top bit down), converts to
// the colour it was built from: red full, green none, blue about half.
TEST(ShmFormatTest, EachFormatReadsItsOwnChannels) {
  struct Case {
    const char* name;
    std::uint32_t format;
    int bytes;
    std::uint32_t word;
  };
  // Where a format has alpha, its value is short of full (0x7F, 0, 1 of 3, 2 of 3), so a
  // conversion that let alpha into the colour would miss the expected values. Half blue is 0x80 of
  // 8 bits, 0x200 of 10 or 0x10 of 5.
  const Case cases[] = {
      {"XRGB8888", WL_SHM_FORMAT_XRGB8888, 4, 0xFFu << 16 | 0x80u},
      {"ARGB8888", WL_SHM_FORMAT_ARGB8888, 4, 0x7Fu << 24 | 0xFFu << 16 | 0x80u},
      {"XBGR8888", WL_SHM_FORMAT_XBGR8888, 4, 0x80u << 16 | 0xFFu},
      {"ABGR8888", WL_SHM_FORMAT_ABGR8888, 4, 0x00u << 24 | 0x80u << 16 | 0xFFu},
      {"XRGB2101010", WL_SHM_FORMAT_XRGB2101010, 4, 0x3FFu << 20 | 0x200u},
      {"ARGB2101010", WL_SHM_FORMAT_ARGB2101010, 4, 0x1u << 30 | 0x3FFu << 20 | 0x200u},
      {"XBGR2101010", WL_SHM_FORMAT_XBGR2101010, 4, 0x200u << 20 | 0x3FFu},
      {"ABGR2101010", WL_SHM_FORMAT_ABGR2101010, 4, 0x2u << 30 | 0x200u << 20 | 0x3FFu},
      {"RGB565", WL_SHM_FORMAT_RGB565, 2, 0x1Fu << 11 | 0x10u},
  };
  for (const Case& c : cases) {
    const std::optional<PixelFormat> format = PixelFormatOfShm(c.format);
    // Ends the test here, because the next line reads the value.
    ASSERT_TRUE(format) << c.name;
    ASSERT_TRUE(IsConvertible(*format)) << c.name;
    std::vector<std::uint8_t> bytes;
    // Lowest byte first, as the word lies in memory: RGB565's 0xF810 becomes 0x10, 0xF8.
    for (int i = 0; i < c.bytes; ++i) bytes.push_back(static_cast<std::uint8_t>(c.word >> (8 * i)));
    Rgb24Copy out(1, 1);
    ConvertToBgr24(bytes.data(), c.bytes, *format, out);
    const auto pixel = out.Row(0);
    // The copy stores blue, green, red, so red is at index 2.
    EXPECT_EQ(pixel[2], 255) << c.name << " red";
    EXPECT_EQ(pixel[1], 0) << c.name << " green";
    // Half is not the same at every width: 0x80 stays 128, but 16 of 31 spread over the full range
    // is about 132, the furthest of these from 128.
    EXPECT_NEAR(pixel[0], 128, 4) << c.name << " blue";
  }
}

// A palette, three-byte pixels, separate planes and floating point: each must give no format at
// all, since reading it as one of the known ones would yield wrong colours without an error.
TEST(ShmFormatTest, OtherFormatsAreNotGuessedAt) {
  for (const std::uint32_t format :
       {WL_SHM_FORMAT_C8, WL_SHM_FORMAT_RGB888, WL_SHM_FORMAT_NV12, WL_SHM_FORMAT_ARGB16161616F}) {
    EXPECT_FALSE(PixelFormatOfShm(format)) << format;
  }
}

// Filled by position in the tables below, so the order of the members matters.
struct Place {
  int x, y, width, height;
};

TEST(ChoosePrimaryOutputTest, TheOneHoldingTheOriginElseTheFirstFromTheTop) {
  struct Case {
    const char* name;
    std::vector<Place> outputs;
    int primary;  // index, or -1 for none
  };
  // The cases set the rules against each other. In "origin inside, left of it" the first output is
  // both first in the list and higher (-200 against -100), yet it ends at x 0, so only the second
  // holds the origin. A right edge is exclusive: -1280 + 1280 is 0, which already belongs to the
  // neighbour. Without an output at the origin the smaller y wins, 40 over 100, although that
  // output lies further right; at equal y the smaller x does.
  const Case cases[] = {
      {"none", {}, -1},
      {"one", {{0, 0, 1920, 1080}}, 0},
      {"origin second", {{1920, 0, 1280, 1024}, {0, 0, 1920, 1080}}, 1},
      {"origin inside, left of it", {{-1280, -200, 1280, 1024}, {-100, -100, 1920, 1080}}, 1},
      {"origin on a right edge is outside", {{-1280, 0, 1280, 1024}, {0, 0, 800, 600}}, 1},
      {"none at origin: topmost", {{500, 100, 800, 600}, {900, 40, 640, 480}}, 1},
      {"none at origin: same top, leftmost", {{900, 40, 640, 480}, {100, 40, 800, 600}}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<WaylandOutput>> outputs;
    for (const Place& place : c.outputs) {
      auto output = std::make_unique<WaylandOutput>();
      output->x = place.x;
      output->y = place.y;
      output->width = place.width;
      output->height = place.height;
      outputs.push_back(std::move(output));
    }
    const WaylandOutput* chosen = ChoosePrimaryOutput(outputs);
    // The very object is compared, not its place, so the choice must point into the list it was
    // given.
    const WaylandOutput* expected =
        c.primary < 0 ? nullptr : outputs[static_cast<std::size_t>(c.primary)].get();
    EXPECT_EQ(chosen, expected) << c.name;
  }
}

// The outputs in the pixels of the whole layout painted at the largest
// scale: each output's own picture is its mode, upright.
TEST(DescribeMonitorsTest, PlacesAtTheLargestScale) {
  // `logical` is the place in the compositor's layout; the mode is in device pixels before
  // `transform` turns them.
  struct Output {
    Place logical;
    int mode_width;
    int mode_height;
    std::int32_t transform;
  };
  struct Case {
    const char* name;
    std::vector<Output> outputs;
    std::vector<DesktopRect> places;
    std::vector<std::pair<int, int>> pictures;
  };
  // The largest scale sets the size of the whole. In the second case the outputs have scales 1 and
  // 240 / 120 = 2, so the first one's place doubles to 640x400 and the second moves to 640, 80,
  // while each picture keeps its own pixels. In the third, 320 / 213 is 1.502 and would put the
  // neighbour at 481 after rounding; the expected 480 needs exactly 1.5. A quarter turn swaps the
  // mode's sides before they are compared: 320 / 200 would otherwise look like a scale of 1.6.
  const Case cases[] = {
      {"equal scales keep their pixels",
       {{{0, 0, 320, 200}, 320, 200, 0}, {{320, 40, 240, 160}, 240, 160, 0}},
       {{0, 0, 320, 200}, {320, 40, 240, 160}},
       {{320, 200}, {240, 160}}},
      {"a smaller scale beside a larger one is enlarged",
       {{{0, 0, 320, 200}, 320, 200, 0}, {{320, 40, 120, 80}, 240, 160, 0}},
       {{0, 0, 640, 400}, {640, 80, 240, 160}},
       {{320, 200}, {240, 160}}},
      // 320 device pixels at 1.5 are 213.3 logical ones, sent as 213.
      {"a fractional scale is not thrown off by rounded sizes",
       {{{0, 0, 213, 160}, 320, 240, 0}, {{320, 0, 320, 240}, 320, 240, 0}},
       {{0, 0, 320, 240}, {480, 0, 480, 360}},
       {{320, 240}, {320, 240}}},
      {"a turned output's picture is upright",
       {{{0, 0, 200, 320}, 320, 200, WL_OUTPUT_TRANSFORM_90}},
       {{0, 0, 200, 320}},
       {{200, 320}}},
      {"negative places stay negative",
       {{{-320, -40, 320, 200}, 320, 200, 0}, {{0, 0, 320, 200}, 320, 200, 0}},
       {{-320, -40, 320, 200}, {0, 0, 320, 200}},
       {{320, 200}, {320, 200}}},
  };
  for (const Case& c : cases) {
    WaylandOutputs outputs;
    for (const Output& given : c.outputs) {
      auto output = std::make_unique<WaylandOutput>();
      // Numbered before it is added, so the first is OUT-1; the check below then also shows that
      // the order is kept.
      output->connector = "OUT-" + std::to_string(outputs.size() + 1);
      output->x = given.logical.x;
      output->y = given.logical.y;
      output->width = given.logical.width;
      output->height = given.logical.height;
      output->mode_width = given.mode_width;
      output->mode_height = given.mode_height;
      output->transform = given.transform;
      outputs.push_back(std::move(output));
    }
    const std::vector<MonitorInfo> monitors = DescribeMonitors(outputs).monitors;
    // Must hold before the loop, which uses the same index into the expected places and pictures.
    ASSERT_EQ(monitors.size(), c.outputs.size()) << c.name;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      EXPECT_EQ(monitors[i].name, "OUT-" + std::to_string(i + 1)) << c.name;
      EXPECT_EQ(monitors[i].place, c.places[i]) << c.name << " #" << i;
      EXPECT_EQ(std::pair(monitors[i].picture_width, monitors[i].picture_height), c.pictures[i])
          << c.name << " #" << i;
    }
  }
}

// A listening Unix socket at `path`, closed when the test ends.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is left out of the copy, and the address starts zeroed, so the path stays
    // terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The bind is what creates the socket file that the search is to find.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path);
    }
  }
  // This closes the descriptor only; the file it was bound to stays in the folder.
  ~ListeningSocket() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

 private:
  int fd_;
};

TEST(FindCompositorSocketTest, TheOnlyOneElseWayland0) {
  struct Case {
    const char* name;
    std::vector<std::string> sockets;
    std::vector<std::string> plain_files;
    const char* found;  // null: none
  };
  // A name counts only if it is a socket and fits the pattern: the lock file beside wayland-1 does
  // not make it two, and neither wayland-kwin nor bus competes with it. Between wayland-1 and
  // wayland-2 nothing decides, so the answer is none and not a guess.
  const Case cases[] = {
      {"empty", {}, {}, nullptr},
      {"only one", {"wayland-1"}, {"wayland-1.lock"}, "wayland-1"},
      {"several, with wayland-0", {"wayland-1", "wayland-0"}, {}, "wayland-0"},
      {"several, without wayland-0", {"wayland-1", "wayland-2"}, {}, nullptr},
      {"a plain file is no socket", {}, {"wayland-3"}, nullptr},
      {"other names do not count", {"wayland-kwin", "bus", "wayland-1"}, {}, "wayland-1"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that no earlier socket is counted. It is declared before
    // the sockets and therefore outlives them.
    const testing::TempFolder folder;
    std::vector<std::unique_ptr<ListeningSocket>> sockets;
    for (const std::string& name : c.sockets) {
      sockets.push_back(std::make_unique<ListeningSocket>(folder / name));
    }
    for (const std::string& name : c.plain_files) testing::WriteFile(folder / name, {});
    const std::optional<std::string> found = FindCompositorSocket(folder.Path());
    // Kept apart because a null name cannot be joined to the folder below.
    if (c.found == nullptr) {
      EXPECT_FALSE(found) << c.name << ": " << found.value_or("");
    } else {
      // The answer is the whole path, not just the socket's name.
      EXPECT_EQ(found, folder / c.found) << c.name;
    }
  }
}

// The standard image copy where the compositor offers both of its globals,
// else wlroots' screen copy; nothing without shared memory.
TEST(ChooseCopyProtocolTest, TheStandardOneWhereOfferedElseWlroots) {
  struct Case {
    const char* name;
    OfferedCopyGlobals offered;
    CopyProtocol chosen;
  };
  // The flags are, in order, shared memory, image copy, output sources and screen copy. Half of
  // the standard pair is not enough: with image copy but no output sources the choice falls to
  // screen copy, and with output sources alone there is nothing to use. Without shared memory the
  // other three do not matter.
  const Case cases[] = {
      {"both", {true, true, true, true}, CopyProtocol::kImageCopyCapture},
      {"only the standard one", {true, true, true, false}, CopyProtocol::kImageCopyCapture},
      {"only wlroots'", {true, false, false, true}, CopyProtocol::kScreencopy},
      {"neither", {true, false, false, false}, CopyProtocol::kNone},
      {"image copy without output sources", {true, true, false, true}, CopyProtocol::kScreencopy},
      {"output sources without image copy", {true, false, true, false}, CopyProtocol::kNone},
      {"both, but no shared memory", {false, true, true, true}, CopyProtocol::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCopyProtocol(c.offered), c.chosen) << c.name;
  }
}

}  // namespace
}  // namespace trevask
