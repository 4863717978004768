// Windows and the pointer on a real X server: the windows are the test's
// own, made as a window manager would frame them or as they stand without
// one; the pointer is a cursor of the test's own, a solid square.
#include <xcb/xcb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
#include "support/usage_screen.h"
#include "x11/screen_pattern.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

using ::testing::HasSubstr;

// No JPEG starts with these bytes, so finding them again shows that a refused run left the file
// alone.
const std::vector<std::uint8_t> kOldWindowPicture = {'o', 'l', 'd'};

// Each test gets a server of its own with the pattern on its root. The test makes windows and
// properties over connection_, while the program under test connects by itself through DISPLAY, so
// whatever a test sets up must have reached the server before Capture runs; that is what the calls
// to Sync are for.
class WindowCaptureTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 120;

  void SetUp() override {
    server_ =
        std::make_unique<Xvfb>(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    pattern_ = MakeTestPattern(kWidth, kHeight);
    ShowOnRoot(server_->Display(), pattern_);
    connection_ = xcb_connect(server_->Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }

  // Runs before the members are destroyed, so the connection closes while the server still lives.
  void TearDown() override { xcb_disconnect(connection_); }

  ProgramRun Capture(std::vector<std::string> arguments) {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.environment["DISPLAY"] = server_->Display();
    options.capture_errors = true;
    return RunProgram(ProgramPath(), options);
  }

  // A window of a solid colour with a border of another, mapped, and drawn
  // once this returns.
  xcb_window_t MakeWindow(xcb_window_t parent, int x, int y, int width, int height, int border,
                          std::uint32_t colour, bool mapped = true) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {colour, 0x00FF00FF};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                      static_cast<std::uint16_t>(border), XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, values);
    if (mapped) xcb_map_window(connection_, window);
    Sync();
    return window;
  }

  // `items` counts units of `format` bits, not bytes: four 32-bit extents are 4 items, and a title
  // in format 8 has one item a byte.
  void SetProperty(xcb_window_t window, std::string_view name, xcb_atom_t type, int format,
                   const void* data, std::uint32_t items) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom(name), type,
                        static_cast<std::uint8_t>(format), items, data);
    Sync();
  }

  void SetTitle(xcb_window_t window, const std::string& title) {
    SetProperty(window, "_NET_WM_NAME", Atom("UTF8_STRING"), 8, title.data(),
                static_cast<std::uint32_t>(title.size()));
  }

  void SetRootWindows(std::string_view name, const std::vector<xcb_window_t>& windows) {
    SetProperty(screen_->root, name, XCB_ATOM_WINDOW, 32, windows.data(),
                static_cast<std::uint32_t>(windows.size()));
  }

  // The 0 asks the server to create a name it does not know yet, so a property can be set here
  // before any other client has used its name.
  xcb_atom_t Atom(std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  // Returns once the server has done everything asked of it so far.
  void Sync() {
    // The server handles one connection's requests in order, so the reply to this one comes after
    // all before it are done.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // A run with `switches` takes the picture that a run with `same` takes.
  void ExpectSamePicture(const std::vector<std::string>& switches,
                         const std::vector<std::string>& same) {
    const std::string path = folder_ / "shot.jpg";
    const std::string expected_path = folder_ / "expected.jpg";
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    std::vector<std::string> expected_arguments = {expected_path};
    expected_arguments.insert(expected_arguments.end(), same.begin(), same.end());
    const ProgramRun run = Capture(arguments);
    // Nothing on the screen changes between the two runs, so equal pixels should give equal files
    // and the comparison can be byte for byte.
    const ProgramRun expected = Capture(expected_arguments);
    const std::string what = ::testing::PrintToString(switches);
    EXPECT_EQ(run.exit_status, 0) << what << run.errors;
    EXPECT_EQ(run.output, "") << what;
    // A failed reference run leaves nothing to compare with, so this returns; the calling test
    // still goes on to its next line.
    ASSERT_EQ(expected.exit_status, 0) << what << expected.errors;
    EXPECT_EQ(ReadFile(path), ReadFile(expected_path)) << what;
  }

  // A run with `switches` fails the capture, says `errors`, keeps the old
  // picture.
  void ExpectRefused(const std::vector<std::string>& switches, const std::string& errors) {
    const std::string path = folder_ / "shot.jpg";
    WriteFile(path, kOldWindowPicture);
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    const ProgramRun run = Capture(arguments);
    const std::string what = ::testing::PrintToString(switches);
    EXPECT_EQ(run.exit_status, 1) << what;
    EXPECT_EQ(run.output, "Error saving file " + path + "\r\n\r\n") << what;
    EXPECT_EQ(run.errors, "trevask: cannot capture the screen: " + errors + "\r\n") << what;
    EXPECT_EQ(ReadFile(path), kOldWindowPicture) << what;
  }

  static std::string Id(xcb_window_t window) {
    char text[16];
    // At most 2 + 8 characters and the ending zero, 11 bytes. The same text serves as a switch's
    // value and as the expected start of a line from -windows.
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
  }

  std::unique_ptr<Xvfb> server_;
  TestPicture pattern_;
  TempFolder folder_;
  xcb_connection_t* connection_ = nullptr;
  // Points into the connection's own setup data, so it is valid only until the disconnect.
  xcb_screen_t* screen_ = nullptr;
};

// No window manager: the window with the input focus, border included.
TEST_F(WindowCaptureTest, WithoutAWindowManagerTheFocusIsTheActiveWindow) {
  const xcb_window_t other = MakeWindow(screen_->root, 5, 5, 30, 20, 0, 0x00336699);
  const xcb_window_t focused = MakeWindow(screen_->root, 40, 30, 50, 40, 3, 0x00CC8844);
  SetTitle(focused, "Focused window");
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_NONE, focused, XCB_CURRENT_TIME);
  Sync();

  // X places a window by the outer corner of its border and leaves the border out of its size: 50
  // + 2 * 3 = 56 wide and 40 + 2 * 3 = 46 high, still at +40+30.
  ExpectSamePicture({"-window", "active"}, {"-region", "56x46+40+30"});
  ExpectSamePicture({"-window", Id(focused)}, {"-region", "56x46+40+30"});
  ExpectSamePicture({"-window", Id(other)}, {"-region", "30x20+5+5"});
  // The last of the choices counts.
  ExpectSamePicture({"-window", "active", "-all"}, {"-all"});
  ExpectSamePicture({"-all", "-window", Id(other)}, {"-region", "30x20+5+5"});

  const ProgramRun listed = Capture({"-windows"});
  EXPECT_EQ(listed.exit_status, 0);
  // Without a client list the windows are expected in the order they were made, lowest first. One
  // without a title keeps the space after its place.
  EXPECT_EQ(listed.output,
            Id(other) + " 30x20+5+5 \r\n" + Id(focused) + " 56x46+40+30 Focused window\r\n");
}

// With a window manager: the frame around the active client, and its list.
TEST_F(WindowCaptureTest, AWindowManagersFrameIsTaken) {
  const xcb_window_t frame = MakeWindow(screen_->root, 20, 10, 80, 60, 0, 0x00808080);
  // The client leaves 4 pixels of frame at the left, right and bottom and 16 at the top: 4 + 72 +
  // 4 = 80 and 16 + 40 + 4 = 60.
  const xcb_window_t client = MakeWindow(frame, 4, 16, 72, 40, 0, 0x00FFFFFF);
  // On the client list but never mapped, so -windows must leave it out.
  const xcb_window_t hidden = MakeWindow(screen_->root, 0, 0, 10, 10, 0, 0, /*mapped=*/false);
  // Partly off the screen to the right: the part shown.
  const xcb_window_t edge_frame = MakeWindow(screen_->root, 170, 90, 50, 50, 1, 0x00102030);
  const xcb_window_t edge = MakeWindow(edge_frame, 2, 2, 40, 40, 0, 0x00405060);
  SetTitle(client, "Client \xC3\xA9t\xC3\xA9\nsecond line");
  SetRootWindows("_NET_CLIENT_LIST", {client, hidden, edge});
  SetRootWindows("_NET_ACTIVE_WINDOW", {client});

  ExpectSamePicture({"-window", "active"}, {"-region", "80x60+20+10"});
  ExpectSamePicture({"-window", Id(client)}, {"-region", "80x60+20+10"});
  ExpectSamePicture({"-window", Id(frame)}, {"-region", "80x60+20+10"});
  // With its border the frame spans 52 pixels each way, to 222 and 142; the 200x120 screen leaves
  // 200 - 170 = 30 and 120 - 90 = 30.
  ExpectSamePicture({"-window", Id(edge)}, {"-region", "30x30+170+90"});

  const ProgramRun listed = Capture({"-windows"});
  EXPECT_EQ(listed.exit_status, 0);
  // Lines carry the clients' ids with their frames' places. The line break in the title comes out
  // as a space, which keeps one window to a line.
  EXPECT_EQ(listed.output, Id(client) + " 80x60+20+10 Client \xC3\xA9t\xC3\xA9 second line\r\n" +
                               Id(edge) + " 30x30+170+90 \r\n");
}

// A window that draws its own frame says how much of it is shadow.
TEST_F(WindowCaptureTest, AClientSideShadowIsLeftOut) {
  const xcb_window_t window = MakeWindow(screen_->root, 10, 10, 100, 80, 0, 0x00AA5500);
  const std::uint32_t extents[] = {10, 12, 6, 14};  // left, right, top, bottom
  SetProperty(window, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 32, extents, 4);
  SetRootWindows("_NET_ACTIVE_WINDOW", {window});
  // The shadow comes off each side: x 10 + 10 = 20, y 10 + 6 = 16, width 100 - 10 - 12 = 78,
  // height 80 - 6 - 14 = 60.
  ExpectSamePicture({"-window", "active"}, {"-region", "78x60+20+16"});
}

// A window that cannot be captured must end in exit status 1 and a message saying why, with the
// old file kept, rather than in a picture of something else.
TEST_F(WindowCaptureTest, AWindowThatIsNotThereIsNeverAnotherPicture) {
  const xcb_window_t hidden = MakeWindow(screen_->root, 0, 0, 10, 10, 0, 0, /*mapped=*/false);
  const xcb_window_t away = MakeWindow(screen_->root, 300, 10, 20, 20, 0, 0);
  // Without a window manager, nothing has the focus at first.
  ExpectRefused({"-window", "active"}, "No window has the keyboard focus");
  ExpectRefused({"-window", Id(hidden)}, "The window " + Id(hidden) + " is not there or not shown");
  // X ids have their top three bits clear, so this one can name no window.
  ExpectRefused({"-window", "0x7fffffff"}, "The window 0x7fffffff is not there or not shown");
  ExpectRefused({"-window", Id(away)},
                "The window " + Id(away) + " is not on the desktop: its place is 20x20+300+10");
  ExpectRefused({"-window", "root"},
                "\"root\" is not an X window id: ids are hexadecimal, such as 0x1a00007, as "
                "trevask -windows lists them");
  ExpectRefused({"-window", Id(screen_->root)}, "The window " + Id(screen_->root) + " is the root");
  // A window manager that keeps no active window now.
  SetRootWindows("_NET_ACTIVE_WINDOW", {XCB_WINDOW_NONE});
  // The property is there now but holds no window, which gets another message than the missing
  // property above. It stays on the root, so this check has to follow the one without a window
  // manager.
  ExpectRefused({"-window", "active"}, "The window manager has no active window");

  // No value: the usage screen and why.
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kOldWindowPicture);
  const ProgramRun run = Capture({path, "-window"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, kUsageScreen);
  EXPECT_EQ(run.errors,
            "trevask: -window takes active or a window id, as trevask -windows lists them\r\n");
  EXPECT_EQ(ReadFile(path), kOldWindowPicture);
}

// A cursor of the test's own: a red square, its hot spot at (4, 3), the
// pointer at (100, 50), so the square covers (96, 47) to (111, 62).
TEST_F(WindowCaptureTest, ThePointerIsDrawnWhereItIs) {
  const xcb_pixmap_t bits = xcb_generate_id(connection_);
  xcb_create_pixmap(connection_, 1, bits, screen_->root, 16, 16);
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  const std::uint32_t one = 1;
  xcb_create_gc(connection_, gc, bits, XCB_GC_FOREGROUND, &one);
  const xcb_rectangle_t whole = {0, 0, 16, 16};
  xcb_poly_fill_rectangle(connection_, bits, gc, 1, &whole);
  const xcb_cursor_t cursor = xcb_generate_id(connection_);
  // The same bitmap is shape and mask: all 256 pixels show, in the foreground colour, full red.
  // The black background colour never appears.
  xcb_create_cursor(connection_, cursor, bits, bits, 0xFFFF, 0, 0, 0, 0, 0, 4, 3);
  xcb_change_window_attributes(connection_, screen_->root, XCB_CW_CURSOR, &cursor);
  // No source window is given, so the pointer moves wherever it was. The square's corner is then
  // 100 - 4 = 96, 50 - 3 = 47.
  xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, 100, 50);
  Sync();

  // What the screen shows from (x, y), with the square over it or not.
  const auto shown = [this](int x, int y, int width, int height, bool square) {
    // The expectation is computed from the pattern, not captured, so a fault shared by two runs
    // would still show.
    std::vector<std::uint8_t> all = AsShownRgb(pattern_, 8, 8, 8);
    for (int row = 47; square && row < 63; ++row) {
      for (int column = 96; column < 112; ++column) {
        // Three bytes a pixel, rows without padding: the first red pixel is at (47 * 200 + 96) * 3
        // = 28488.
        const auto at = static_cast<std::size_t>((row * kWidth + column) * 3);
        all[at] = 255;
        all[at + 1] = 0;
        all[at + 2] = 0;
      }
    }
    std::vector<std::uint8_t> part;
    for (int row = y; row < y + height; ++row) {
      const auto start = all.begin() + (row * kWidth + x) * 3;
      part.insert(part.end(), start, start + width * 3);
    }
    return part;
  };
  struct Case {
    std::vector<std::string> switches;
    int x, y, width, height;
    bool square;
  };
  // The region 20x20+90+40 ends at column 109 and row 59, so it holds 14x13 pixels of the 16x16
  // square. The last two cases must equal the plain pattern.
  const Case cases[] = {
      {{"-pointer"}, 0, 0, kWidth, kHeight, true},
      {{"-all", "-pointer"}, 0, 0, kWidth, kHeight, true},
      {{"-pointer", "-region", "20x20+90+40"}, 90, 40, 20, 20, true},  // the square cut
      {{"-pointer", "-region", "20x20+0+0"}, 0, 0, 20, 20, false},     // away from it
      {{"-region", "20x20+90+40"}, 90, 40, 20, 20, false},             // not asked for
  };
  for (const Case& c : cases) {
    const std::string path = folder_ / "shot.jpg";
    std::vector<std::string> arguments = {path, "-quality", "90"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const ProgramRun run = Capture(arguments);
    const std::string what = ::testing::PrintToString(c.switches);
    EXPECT_EQ(run.exit_status, 0) << what << run.errors;
    EXPECT_EQ(ReadFile(path),
              ReferenceEncode(c.width, c.height, shown(c.x, c.y, c.width, c.height, c.square), 90))
        << what;
  }
}

}  // namespace
}  // namespace trevask::testing
