// The portal back-end's order and failure paths, against stand-ins for
// GNOME's services on a private bus and PNG files the tests write.
#include "platform/portal/portal_screen.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/pixel_format.h"
#include "dbus/private_bus.h"
#include "interfaces/errors.h"
#include "interfaces/rgb24_copy.h"
#include "portal/fake_desktop.h"
#include "support/jpeg_files.h"

namespace trevask {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakeDesktop;
using testing::FakeDisplayConfig;
using testing::FakePortal;
using ::testing::HasSubstr;
using testing::PrivateBus;
using testing::ScopedVariables;
using testing::TempFolder;

struct Colour {
  std::uint8_t red, green, blue;
  bool operator==(const Colour&) const = default;
};

// A desktop whose every pixel tells where it is.
Colour DesktopAt(int x, int y) {
  return {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7),
          static_cast<std::uint8_t>(x * 3 + y * 11 + 1)};
}

// The desktop as a PNG file of libpng's `format` (RGB, RGBA, gray, ...):
// alpha falls from opaque at the top to clear at the bottom, gray is the
// red channel.
void WriteDesktopPng(const std::string& path, int width, int height, png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  std::vector<png_byte> bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Colour c = DesktopAt(x, y);
      if ((format & PNG_FORMAT_FLAG_BGR) != 0) {
        bytes.insert(bytes.end(), {c.blue, c.green, c.red});
      } else if ((format & PNG_FORMAT_FLAG_COLOR) != 0) {
        bytes.insert(bytes.end(), {c.red, c.green, c.blue});
      } else {
        bytes.push_back(c.red);
      }
      if ((format & PNG_FORMAT_FLAG_ALPHA) != 0) {
        bytes.push_back(static_cast<png_byte>(255 - 255 * y / std::max(1, height - 1)));
      }
    }
  }
  if (png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("cannot write ") + path + ": " + image.message);
  }
}

// "file://" and the path, with every byte but the unreserved ones and "/"
// escaped, as GLib writes it.
std::string FileUri(const std::string& path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) ||
        std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos) {
      uri.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// The frame's pixels, upright, as the encoder would be given them.
std::vector<Colour> PixelsOf(const ScreenFrame& frame) {
  Rgb24Copy copy(frame.width, frame.height);
  ConvertFrameToBgr24(frame, copy);
  std::vector<Colour> pixels;
  for (int y = 0; y < frame.height; ++y) {
    const auto row = copy.Row(y);
    for (int x = 0; x < frame.width; ++x) {
      const auto i = static_cast<std::size_t>(x) * 3;
      pixels.push_back({row[i + 2], row[i + 1], row[i]});
    }
  }
  return pixels;
}

std::vector<Colour> DesktopPart(int left, int top, int width, int height) {
  std::vector<Colour> pixels;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) pixels.push_back(DesktopAt(x, y));
  }
  return pixels;
}

const FakeDisplayConfig kOneMonitor{{{.primary = true, .mode_width = 40, .mode_height = 30}}};

// Public, so that the cases' tables can reach the folder and its files.
class PortalScreenTest : public ::testing::Test {
 public:
  // The test's own portal file: the desktop of `width` by `height` pixels.
  std::string DesktopFile(const std::string& name, int width = 40, int height = 30,
                          png_uint_32 format = PNG_FORMAT_RGBA) const {
    const std::string path = folder_ / name;
    WriteDesktopPng(path, width, height, format);
    return path;
  }

  static FakePortal Answering(const std::string& uri) {
    FakePortal portal;
    portal.uri = uri;
    return portal;
  }

  const PrivateBus daemon_;
  const ScopedVariables variables_{{"DBUS_SESSION_BUS_ADDRESS", daemon_.Address()}};
  const TempFolder folder_;
};

// The primary monitor's part of the picture, pointing into the decoded rows
// (the stride is the whole picture's); the portal's file is removed, and
// nothing else: neither the other pictures in its folder nor a file whose
// name is the URI's undecoded spelling.
TEST_F(PortalScreenTest, CropsThePrimaryMonitorAndRemovesOnlyThePortalsFile) {
  const FakeDisplayConfig display{
      {{.x = 0, .y = 0, .mode_width = 64, .mode_height = 48},
       {.x = 64, .y = 0, .primary = true, .mode_width = 32, .mode_height = 24}}};
  const std::string picture = DesktopFile("Screenshot from today.png", 96, 48);
  const std::string others[] = {DesktopFile("Screenshot%20from%20today.png"),
                                DesktopFile("Screenshot.png")};
  const FakeDesktop desktop(daemon_.Address(), display, Answering(FileUri(picture)));
  PortalScreen screen;
  const ScreenFrame frame = screen.CopyPrimaryScreen();
  screen.Release();

  EXPECT_EQ(frame.width, 32);
  EXPECT_EQ(frame.height, 24);
  EXPECT_EQ(frame.stride, 96 * 4);
  EXPECT_EQ(frame.transform, FrameTransform::kNormal);
  EXPECT_EQ(PixelsOf(frame), DesktopPart(64, 0, 32, 24));
  EXPECT_FALSE(fs::exists(picture));
  for (const std::string& other : others) EXPECT_TRUE(fs::exists(other)) << other;

  // Asked as the portal's documentation says, without a dialogue.
  const testing::PortalCalls calls = desktop.Calls();
  EXPECT_EQ(calls.screenshots, 1);
  EXPECT_EQ(calls.parent_window, "");
  EXPECT_EQ(calls.interactive, false);
  EXPECT_EQ(calls.modal, false);
  EXPECT_FALSE(calls.handle_token.empty());
  EXPECT_THAT(calls.closed, ::testing::IsEmpty());
}

// The list comes from DisplayConfig alone; each copy is a new portal
// picture, cropped to the listed monitor or placed whole at their bounding
// box, and its file removed. An index past the list asks the portal nothing;
// a picture that is not the listed layout's size is refused.
TEST_F(PortalScreenTest, ListsFromTheLayoutAndCopiesOneMonitorOrAll) {
  const FakeDisplayConfig display{
      {{.mode_width = 64, .mode_height = 48},
       {.x = 64, .y = 32, .primary = true, .mode_width = 32, .mode_height = 24}}};
  const std::string picture = DesktopFile("Screenshot.png", 96, 56);
  const FakeDesktop desktop(daemon_.Address(), display, Answering(FileUri(picture)));
  PortalScreen screen;
  const std::vector<MonitorInfo> monitors = screen.ListMonitors();
  EXPECT_EQ(desktop.Calls().screenshots, 0);
  ASSERT_EQ(monitors.size(), 2U);
  EXPECT_EQ(monitors[0].name, "Fake-0");
  EXPECT_EQ(monitors[0].place, (DesktopRect{0, 0, 64, 48}));
  EXPECT_FALSE(monitors[0].primary);
  EXPECT_EQ(monitors[1].name, "Fake-1");
  EXPECT_EQ(monitors[1].place, (DesktopRect{64, 32, 32, 24}));
  EXPECT_EQ(monitors[1].picture_width, 32);
  EXPECT_EQ(monitors[1].picture_height, 24);
  EXPECT_TRUE(monitors[1].primary);

  const ScreenFrame second = screen.CopyMonitor(1);
  EXPECT_EQ(PixelsOf(second), DesktopPart(64, 32, 32, 24));
  EXPECT_FALSE(fs::exists(picture));

  DesktopFile("Screenshot.png", 96, 56);
  const std::vector<PlacedFrame> pieces = screen.CopyDesktop();
  ASSERT_EQ(pieces.size(), 1U);
  EXPECT_EQ(pieces[0].place, (DesktopRect{0, 0, 96, 56}));
  EXPECT_EQ(PixelsOf(pieces[0].frame), DesktopPart(0, 0, 96, 56));
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_EQ(desktop.Calls().screenshots, 2);

  EXPECT_THROW(screen.CopyMonitor(2), EScreenUnavailable);
  EXPECT_EQ(desktop.Calls().screenshots, 2);

  DesktopFile("Screenshot.png", 96, 48);
  try {
    screen.CopyDesktop();
    ADD_FAILURE() << "a picture of another layout was placed";
  } catch (const EScreenUnavailable& error) {
    EXPECT_THAT(error.Message(), HasSubstr("not the desktop's 96x56"));
  }
  EXPECT_FALSE(fs::exists(picture));
}

// Mutter's layout mode decides how monitors are placed and painted: a
// monitor of scale 1 at 0,0 and one of scale 2 (80x60 device pixels) right
// of it. DisplayConfig's answer without a layout mode means the logical one.
TEST_F(PortalScreenTest, TheLayoutModeDecidesWhereThePrimaryIs) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> layout_mode;
    int second_x;  // where the second monitor touches the first
    int picture_width, picture_height;
    int left, top, width, height;  // the primary's part of the picture
  };
  const Case cases[] = {
      {"physical", 2, 40, 120, 60, 40, 0, 80, 60},
      {"logical", 1, 40, 160, 60, 80, 0, 80, 60},
      {"not said: logical", std::nullopt, 40, 160, 60, 80, 0, 80, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisplayConfig display{
        {{.mode_width = 40, .mode_height = 30},
         {.x = c.second_x, .scale = 2, .primary = true, .mode_width = 80, .mode_height = 60}},
        c.layout_mode};
    const std::string picture =
        DesktopFile("Screenshot.png", c.picture_width, c.picture_height, PNG_FORMAT_RGB);
    const FakeDesktop desktop(daemon_.Address(), display, Answering(FileUri(picture)));
    PortalScreen screen;
    const ScreenFrame frame = screen.CopyPrimaryScreen();
    EXPECT_EQ(PixelsOf(frame), DesktopPart(c.left, c.top, c.width, c.height));
  }
}

// The Response is heard whenever it comes: after the reply, before it (only
// a caller that subscribed before calling hears that one), and on a path
// the portal chose itself, as portals did before handle_token.
TEST_F(PortalScreenTest, HearsTheResponseWheneverItComes) {
  for (const FakePortal::Answer answer :
       {FakePortal::Answer::kAfterReply, FakePortal::Answer::kBeforeReply,
        FakePortal::Answer::kOnItsOwnPath}) {
    SCOPED_TRACE(static_cast<int>(answer));
    FakePortal portal = Answering(FileUri(DesktopFile("Screenshot.png")));
    portal.answer = answer;
    const FakeDesktop desktop(daemon_.Address(), kOneMonitor, portal);
    PortalScreen screen(PortalBounds{.answer = std::chrono::seconds(5)});
    const ScreenFrame frame = screen.CopyPrimaryScreen();
    EXPECT_EQ(PixelsOf(frame), DesktopPart(0, 0, 40, 30));
  }
}

// Any program on the bus may send a Response on the request's path; only
// the portal's own is believed, so that no file another names is read or
// removed.
TEST_F(PortalScreenTest, OnlyThePortalsResponseIsBelieved) {
  const std::string decoy = DesktopFile("Important.png");
  for (const FakePortal::Answer answer :
       {FakePortal::Answer::kAfterReply, FakePortal::Answer::kBeforeReply}) {
    SCOPED_TRACE(static_cast<int>(answer));
    const std::string picture = DesktopFile("Screenshot.png", 40, 30, PNG_FORMAT_RGB);
    FakePortal portal = Answering(FileUri(picture));
    portal.answer = answer;
    portal.impostor_uri = FileUri(decoy);
    const FakeDesktop desktop(daemon_.Address(), kOneMonitor, portal);
    PortalScreen screen;
    const ScreenFrame frame = screen.CopyPrimaryScreen();
    EXPECT_EQ(frame.format.bits_per_pixel, 24);  // the portal's RGB file, not the RGBA decoy
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_TRUE(fs::exists(decoy));
  }
}

// Whatever kind of PNG the portal saves, its colours come through as they
// are; an alpha channel is neither blended into a background nor read as a
// colour.
TEST_F(PortalScreenTest, ReadsEveryKindOfPng) {
  struct Case {
    const char* name;
    png_uint_32 format;
    int bits_per_pixel;
  };
  const Case cases[] = {
      {"RGBA", PNG_FORMAT_RGBA, 32},      {"RGB", PNG_FORMAT_RGB, 24},
      {"BGRA", PNG_FORMAT_BGRA, 32},      {"gray", PNG_FORMAT_GRAY, 24},
      {"gray, alpha", PNG_FORMAT_GA, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = DesktopFile("Screenshot.png", 40, 30, c.format);
    const FakeDesktop desktop(daemon_.Address(), kOneMonitor, Answering(FileUri(picture)));
    PortalScreen screen;
    const ScreenFrame frame = screen.CopyPrimaryScreen();
    EXPECT_EQ(frame.format.bits_per_pixel, c.bits_per_pixel);
    std::vector<Colour> expected = DesktopPart(0, 0, 40, 30);
    if ((c.format & PNG_FORMAT_FLAG_COLOR) == 0) {
      for (Colour& colour : expected) colour = {colour.red, colour.red, colour.red};
    }
    EXPECT_EQ(PixelsOf(frame), expected);
  }
}

// Each failure raises EScreenUnavailable with its reason; the portal's file
// is removed once it was made, and no other file ever is.
TEST_F(PortalScreenTest, EachFailureRaisesAndRemovesOnlyThePortalsFile) {
  struct Case {
    const char* name;
    std::optional<FakeDisplayConfig> display;
    // The portal, given the folder to put its file in; none: no portal.
    std::function<std::optional<FakePortal>(const PortalScreenTest&)> portal;
    const char* reason;
    std::vector<std::string> kept;     // in the folder afterwards
    std::vector<std::string> removed;  // not in it afterwards
    bool portal_asked;
  };
  const auto answering = [](const char* name, int width = 40, int height = 30) {
    return [=](const PortalScreenTest& t) {
      return std::optional(Answering(FileUri(t.DesktopFile(name, width, height))));
    };
  };
  const auto answering_uri = [](std::function<std::string(const PortalScreenTest&)> uri) {
    return [=](const PortalScreenTest& t) { return std::optional(Answering(uri(t))); };
  };
  const auto responding = [](std::uint32_t response) {
    return [=](const PortalScreenTest& t) {
      FakePortal portal = Answering(FileUri(t.DesktopFile("Screenshot.png")));
      portal.response = response;
      return std::optional(portal);
    };
  };
  const auto written = [](const char* name, const std::string& bytes) {
    return [=](const PortalScreenTest& t) {
      const std::string path = t.folder_ / name;
      testing::WriteFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      return FileUri(path);
    };
  };
  const Case cases[] = {
      {"no DisplayConfig: not GNOME",
       std::nullopt,
       answering("Screenshot.png"),
       "org.freedesktop.DBus.Error.ServiceUnknown",
       {"Screenshot.png"},
       {},
       false},
      {"no primary monitor",
       FakeDisplayConfig{{{.mode_width = 40, .mode_height = 30}}},
       answering("Screenshot.png"),
       "no primary monitor",
       {"Screenshot.png"},
       {},
       false},
      {"no portal",
       kOneMonitor,
       [](const PortalScreenTest&) { return std::optional<FakePortal>(); },
       "org.freedesktop.DBus.Error.ServiceUnknown",
       {},
       {},
       false},
      {"a portal without Screenshot",
       kOneMonitor,
       [](const PortalScreenTest&) {
         FakePortal portal;
         portal.has_screenshot = false;
         return std::optional(portal);
       },
       "org.freedesktop.DBus.Error.Unknown",
       {},
       {},
       false},
      {"cancelled (1)", kOneMonitor, responding(1), "cancelled", {"Screenshot.png"}, {}, true},
      {"refused (2)",
       kOneMonitor,
       responding(2),
       "refused the screenshot (response 2)",
       {"Screenshot.png"},
       {},
       true},
      {"no uri",
       kOneMonitor,
       [](const PortalScreenTest&) { return std::optional(FakePortal{}); },
       "gave no picture",
       {},
       {},
       true},
      {"a uri of another scheme",
       kOneMonitor,
       answering_uri([](const PortalScreenTest&) { return "http://localhost/Screenshot.png"; }),
       "not a local file",
       {},
       {},
       true},
      {"a file on another host",
       kOneMonitor,
       answering_uri([](const PortalScreenTest& t) {
         return "file://elsewhere" + t.DesktopFile("Screenshot.png");
       }),
       "not a local file",
       {"Screenshot.png"},
       {},
       true},
      {"no file there",
       kOneMonitor,
       answering_uri([](const PortalScreenTest& t) { return FileUri(t.folder_ / "gone.png"); }),
       "is not there",
       {},
       {},
       true},
      {"a folder",
       kOneMonitor,
       answering_uri([](const PortalScreenTest& t) {
         fs::create_directory(t.folder_ / "Pictures");
         return FileUri(t.folder_ / "Pictures");
       }),
       "is not a file",
       {"Pictures"},
       {},
       true},
      {"a link to a picture",
       kOneMonitor,
       answering_uri([](const PortalScreenTest& t) {
         fs::create_symlink(t.DesktopFile("Screenshot.png"), t.folder_ / "link.png");
         return FileUri(t.folder_ / "link.png");
       }),
       "is not a file",
       {"Screenshot.png", "link.png"},
       {},
       true},
      {"not a PNG",
       kOneMonitor,
       answering_uri(written("Screenshot.png", "GIF89a and more")),
       "not a PNG picture",
       {},
       {"Screenshot.png"},
       true},
      {"a PNG cut short",
       kOneMonitor,
       answering_uri([](const PortalScreenTest& t) {
         const std::string path = t.DesktopFile("Screenshot.png");
         fs::resize_file(path, fs::file_size(path) * 2 / 3);
         return FileUri(path);
       }),
       "cannot be decoded",
       {},
       {"Screenshot.png"},
       true},
      {"a PNG of another size",
       kOneMonitor,
       answering("Screenshot.png", 40, 31),
       "is 40x31, not the desktop's 40x30",
       {},
       {"Screenshot.png"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FakePortal> portal = c.portal(*this);
    const FakeDesktop desktop(daemon_.Address(), c.display, portal);
    PortalScreen screen;
    try {
      screen.CopyPrimaryScreen();
      ADD_FAILURE() << "no error raised";
    } catch (const EScreenUnavailable& error) {
      EXPECT_THAT(error.Message(), HasSubstr(c.reason));
    }
    if (portal) {
      EXPECT_EQ(desktop.Calls().screenshots, c.portal_asked ? 1 : 0);
    }
    for (const std::string& name : c.kept) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ / name))) << name;
    }
    for (const std::string& name : c.removed) EXPECT_FALSE(fs::exists(folder_ / name)) << name;
    fs::remove_all(folder_.Path());
    fs::create_directory(folder_.Path());
  }
}

// A portal that never answers is given up at the bound, and told that no
// one waits for its request any more.
TEST_F(PortalScreenTest, APortalThatNeverAnswersIsClosedAtTheBound) {
  FakePortal portal = Answering(FileUri(DesktopFile("Screenshot.png")));
  portal.answer = FakePortal::Answer::kNever;
  const FakeDesktop desktop(daemon_.Address(), kOneMonitor, portal);
  const auto started = std::chrono::steady_clock::now();
  {
    PortalScreen screen(PortalBounds{.answer = milliseconds(300)});
    try {
      screen.CopyPrimaryScreen();
      ADD_FAILURE() << "no error raised";
    } catch (const EScreenUnavailable& error) {
      EXPECT_THAT(error.Message(), HasSubstr("did not answer"));
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // The Close went out before the connection closed; the fake reads it soon.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (desktop.Calls().closed.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  const testing::PortalCalls calls = desktop.Calls();
  EXPECT_EQ(calls.closed, std::vector<std::string>{calls.request_path});
  EXPECT_TRUE(fs::exists(folder_ / "Screenshot.png"));
}

}  // namespace
}  // namespace trevask
