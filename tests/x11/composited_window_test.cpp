// A window's own pixels under a compositing manager, on a real X desktop:
// Xvfb, openbox framing the windows, picom compositing them. The windows
// show the tests' known picture; what covers them is a window of one colour
// that no window manager frames, so that the focus, and with it every title
// bar, stays as it was.
#include <xcb/xcb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/run_program.h"
#include "interfaces/monitors.h"
#include "support/jpeg_files.h"
#include "x11/screen_pattern.h"
#include "x11/x_desktop.h"
#include "x11/x_request_hold.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

class CompositedWindowTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;

  void TearDown() override { StopDesktop(); }

  // Xvfb, with MIT-SHM or without, and openbox on it.
  void StartDesktop(bool shared_memory) {
    StopDesktop();
    std::vector<std::string> extra;
    if (!shared_memory) extra = {"-extension", "MIT-SHM"};
    server_ = std::make_unique<Xvfb>(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                     extra);
    connection_ = xcb_connect(server_->Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_manager_ = StartOpenbox(server_->Display());
  }

  void StopDesktop() {
    compositor_.reset();
    window_manager_.reset();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    server_.reset();
  }

  // picom, and every frame redirected by it.
  void StartCompositor(const std::vector<xcb_window_t>& clients) {
    compositor_ = StartPicom(server_->Display());
    for (const xcb_window_t client : clients) {
      ASSERT_TRUE(PollUntil([&] { return Redirected(connection_, FrameOf(client)); }))
          << "picom never redirected " << Id(client);
    }
  }

  // A window of the test pattern, `width` by `height`, asked to stand with
  // its frame's corner at (x, y); with `shadow` (left, right, top, bottom),
  // one that draws its own frame, undecorated. Returns once openbox has
  // framed and mapped it.
  xcb_window_t MapClient(int x, int y, int width, int height,
                         const std::vector<std::uint32_t>& shadow = {}) {
    const xcb_pixmap_t pixmap =
        MakePicturePixmap(connection_, screen_, MakeTestPattern(width, height));
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {pixmap};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXMAP,
                      values);
    xcb_free_pixmap(connection_, pixmap);
    const std::string title = "Pattern " + std::to_string(x) + "," + std::to_string(y);
    SetProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.data(),
                static_cast<std::uint32_t>(title.size()));
    // WM_NORMAL_HINTS: the place and size are the user's (USPosition, USSize).
    std::uint32_t size_hints[18] = {1U | 2U};
    size_hints[1] = static_cast<std::uint32_t>(x);
    size_hints[2] = static_cast<std::uint32_t>(y);
    size_hints[3] = static_cast<std::uint32_t>(width);
    size_hints[4] = static_cast<std::uint32_t>(height);
    SetProperty(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, size_hints, 18);
    if (!shadow.empty()) {
      SetProperty(window, Atom("_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, shadow.data(),
                  static_cast<std::uint32_t>(shadow.size()));
      // _MOTIF_WM_HINTS: the decorations named, and none of them.
      const std::uint32_t motif[5] = {2, 0, 0, 0, 0};
      SetProperty(window, Atom("_MOTIF_WM_HINTS"), Atom("_MOTIF_WM_HINTS"), 32, motif, 5);
    }
    xcb_map_window(connection_, window);
    EXPECT_TRUE(PollUntil([&] { return FrameOf(window) != window && Viewable(window); }))
        << "openbox never framed " << Id(window);
    return window;
  }

  // A window of one colour over `place`, which no window manager frames or
  // focuses; with no compositing manager, on the screen once this returns.
  void MapCover(const DesktopRect& place) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {0x00C08020, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<std::int16_t>(place.x), static_cast<std::int16_t>(place.y),
                      static_cast<std::uint16_t>(place.width),
                      static_cast<std::uint16_t>(place.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    Sync();
  }

  // Returns once openbox has focused `client` and done everything it was
  // asked to before: its answer to a request sent after the focus is seen.
  void SettleWindowManager(xcb_window_t client) {
    ASSERT_TRUE(PollUntil([&] {
      return Focus() == client && RootWindowProperty("_NET_ACTIVE_WINDOW") == client;
    })) << "openbox never focused "
        << Id(client);
    // Openbox answers a toggle of a state that changes nothing drawn by
    // rewriting the window's _NET_WM_STATE.
    const bool before = HasState(client, "_NET_WM_STATE_SKIP_PAGER");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client;
    message.type = Atom("_NET_WM_STATE");
    message.data.data32[0] = 2;  // toggle
    message.data.data32[1] = Atom("_NET_WM_STATE_SKIP_PAGER");
    message.data.data32[3] = 1;  // from an application
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    ASSERT_TRUE(PollUntil([&] { return HasState(client, "_NET_WM_STATE_SKIP_PAGER") != before; }))
        << "openbox never answered for " << Id(client);
  }

  xcb_window_t FrameOf(xcb_window_t window) {
    for (int depth = 0; depth < 16; ++depth) {
      xcb_query_tree_reply_t* tree =
          xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
      if (tree == nullptr) return XCB_WINDOW_NONE;
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == screen_->root) return window;
      window = parent;
    }
    return XCB_WINDOW_NONE;
  }

  bool Viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  xcb_window_t Focus() {
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const xcb_window_t window = focus != nullptr ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(focus);
    return window;
  }

  // The geometry of `window` on the screen: its corner inside the border,
  // its size.
  DesktopRect Geometry(xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    xcb_translate_coordinates_reply_t* corner = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr);
    DesktopRect place;
    if (geometry != nullptr && corner != nullptr) {
      place = {corner->dst_x, corner->dst_y, geometry->width, geometry->height};
    }
    std::free(geometry);
    std::free(corner);
    return place;
  }

  std::vector<std::uint32_t> Cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, type, 0, 64), nullptr);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->format == 32) {
      const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(items, items + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  xcb_window_t RootWindowProperty(std::string_view name) {
    const std::vector<std::uint32_t> values = Cardinals(screen_->root, Atom(name), XCB_ATOM_WINDOW);
    return values.empty() ? xcb_window_t{XCB_WINDOW_NONE} : values.front();
  }

  bool HasState(xcb_window_t window, std::string_view state) {
    const std::vector<std::uint32_t> states =
        Cardinals(window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    return std::ranges::find(states, Atom(state)) != states.end();
  }

  void SetProperty(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, int format,
                   const void* data, std::uint32_t items) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, name, type,
                        static_cast<std::uint8_t>(format), items, data);
  }

  xcb_atom_t Atom(std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  // Returns once the server has done everything asked of it so far.
  void Sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  static std::string Id(xcb_window_t window) {
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
  }

  ProgramRun Capture(std::vector<std::string> arguments, const std::string& display = {}) {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.environment["DISPLAY"] = display.empty() ? server_->Display() : display;
    options.capture_errors = true;
    return RunProgram(ProgramPath(), options);
  }

  // The picture a run with `switches` takes.
  std::vector<std::uint8_t> Picture(const std::vector<std::string>& switches) {
    const std::string path = folder_ / "shot.jpg";
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    const ProgramRun run = Capture(arguments);
    EXPECT_EQ(run.exit_status, 0) << ::testing::PrintToString(switches) << run.errors;
    EXPECT_EQ(run.output, "");
    return run.exit_status == 0 ? ReadFile(path) : std::vector<std::uint8_t>{};
  }

  // The part of each window's place on the desktop, by its id, as the
  // program lists them.
  std::map<std::string, std::string> ListShown() {
    const ProgramRun listed = Capture({"-windows"});
    EXPECT_EQ(listed.exit_status, 0) << listed.errors;
    std::map<std::string, std::string> shown;
    std::istringstream lines(listed.output);
    for (std::string id, geometry, rest; lines >> id >> geometry && std::getline(lines, rest);) {
      shown[id] = geometry;
    }
    return shown;
  }

  std::unique_ptr<Xvfb> server_;
  std::unique_ptr<BackgroundProgram> window_manager_;
  std::unique_ptr<BackgroundProgram> compositor_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  TempFolder folder_;
};

// Each window, covered in part, is first what the screen shows at its place
// (the cover in it); with picom compositing, its own pixels, the same as the
// screen showed of it uncovered: title bar and border in, the shadow of a
// window that draws its own left out, and of one partly off the screen the
// part on it.
TEST_F(CompositedWindowTest, ACoveredWindowIsItsOwnPictureOnceComposited) {
  for (const bool shared_memory : {true, false}) {
    SCOPED_TRACE(shared_memory ? "MIT-SHM" : "plain GetImage");
    StartDesktop(shared_memory);
    struct Case {
      const char* what;
      xcb_window_t client;
      DesktopRect cover;
      std::string shown;
      std::vector<std::uint8_t> uncovered;
    };
    std::vector<Case> cases = {
        {"framed", MapClient(30, 30, 120, 90), {90, 20, 80, 50}, {}, {}},
        {"its own shadow",
         MapClient(200, 20, 150, 110, {10, 12, 6, 14}),
         {250, 60, 40, 40},
         {},
         {}},
        {"off the left edge", MapClient(-40, 170, 140, 100), {20, 190, 50, 30}, {}, {}},
    };
    SettleWindowManager(cases.back().client);
    const std::map<std::string, std::string> shown = ListShown();
    for (Case& c : cases) {
      ASSERT_TRUE(shown.contains(Id(c.client))) << c.what << " is not listed";
      c.shown = shown.at(Id(c.client));
      c.uncovered = Picture({"-region", c.shown});
    }
    // The pointer over the framed window, away from its cover: drawn at its
    // place in the picture, whichever way the window is read.
    const DesktopRect client = Geometry(cases.front().client);
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0,
                     static_cast<std::int16_t>(client.x + 20),
                     static_cast<std::int16_t>(client.y + client.height - 20));
    Sync();
    const std::vector<std::uint8_t> pointed = Picture({"-region", cases.front().shown, "-pointer"});
    ASSERT_NE(pointed, cases.front().uncovered) << "no pointer over the window";

    for (const Case& c : cases) MapCover(c.cover);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::vector<std::uint8_t> covered = Picture({"-window", Id(c.client)});
      EXPECT_EQ(covered, Picture({"-region", c.shown}));
      EXPECT_NE(covered, c.uncovered);
    }

    std::vector<xcb_window_t> clients;
    clients.reserve(cases.size());
    for (const Case& c : cases) clients.push_back(c.client);
    StartCompositor(clients);
    // Redirected, the frames were exposed anew, which openbox may answer.
    SettleWindowManager(cases.back().client);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Picture({"-window", Id(c.client)}), c.uncovered);
    }
    EXPECT_EQ(Picture({"-window", Id(cases.front().client), "-pointer"}), pointed);
  }
}

// The run holds the server while it looks at the window again and reads
// it: a window that has gone, or shrunk past the part found, by then fails
// the capture, naming it, and the old picture stays; one that has moved is
// read all the same, the same part of it. The run's hold is itself held on
// its way to the server until the window has changed.
TEST_F(CompositedWindowTest, AWindowThatChangesBeforeItsCopy) {
  constexpr std::uint8_t kGrabServer = 36;
  const std::vector<std::uint8_t> kPictureBefore = {'b', 'e', 'f', 'o', 'r', 'e'};
  StartDesktop(true);
  // Asks openbox, as the window itself would, for another place or size,
  // and returns once the frame stands so.
  const auto reconfigure = [this](xcb_window_t client, int dx, int dy, int dwidth, int dheight) {
    const DesktopRect frame = Geometry(FrameOf(client));
    const DesktopRect own = Geometry(client);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(frame.x + dx),
                                    static_cast<std::uint32_t>(frame.y + dy),
                                    static_cast<std::uint32_t>(own.width + dwidth),
                                    static_cast<std::uint32_t>(own.height + dheight)};
    xcb_configure_window(connection_, client,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    const DesktopRect wanted{frame.x + dx, frame.y + dy, frame.width + dwidth,
                             frame.height + dheight};
    return PollUntil([&] { return Geometry(FrameOf(client)) == wanted; })
               ? std::string()
               : "openbox never put " + Id(client) + " at " + GeometryText(wanted);
  };
  struct Case {
    const char* what;
    bool composited;
    std::function<std::string(xcb_window_t client)> change;
    std::string cause;  // empty: the picture taken before it changed
  };
  const auto unmap = [this](xcb_window_t client) {
    xcb_unmap_window(connection_, client);
    Sync();
    return std::string();
  };
  const std::string gone = " is no longer there or no longer shown";
  const Case cases[] = {
      {"unmapped, nothing composited", false, unmap, gone},
      {"unmapped", true, unmap, gone},
      {"closed", true,
       [this](xcb_window_t client) {
         xcb_destroy_window(connection_, client);
         Sync();
         return std::string();
       },
       gone},
      {"shrunk", true, [&](xcb_window_t client) { return reconfigure(client, 0, 0, -40, -30); },
       " shrank before it was read"},
      {"moved", true, [&](xcb_window_t client) { return reconfigure(client, 70, 40, 0, 0); }, ""},
  };
  const std::string path = folder_ / "shot.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.composited && !compositor_) StartCompositor({});
    const xcb_window_t client = MapClient(40, 30, 160, 120);
    SettleWindowManager(client);
    if (c.composited) {
      ASSERT_TRUE(PollUntil([&] { return Redirected(connection_, FrameOf(client)); }));
    }
    const std::vector<std::uint8_t> before =
        c.cause.empty() ? Picture({"-window", Id(client)}) : kPictureBefore;
    WriteFile(path, kPictureBefore);

    XRequestHold hold(
        server_->Display(),
        [](const XMessage& message) { return !message.setup && message.major == kGrabServer; },
        [&] { return c.change(client); });
    const ProgramRun run = Capture({path, "-window", Id(client)}, hold.Display());
    EXPECT_TRUE(hold.ActedWhileHeld()) << hold.Fault();
    if (c.cause.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.errors;
      EXPECT_EQ(ReadFile(path), before);
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.output, "Error saving file " + path + "\r\n\r\n");
      EXPECT_EQ(run.errors,
                "trevask: cannot capture the screen: The window " + Id(client) + c.cause + "\r\n");
      EXPECT_EQ(ReadFile(path), kPictureBefore);
    }
  }
}

}  // namespace
}  // namespace trevask::testing
