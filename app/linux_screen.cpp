#include "app/linux_screen.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "interfaces/errors.h"
#include "platform/kwin/kwin_screen.h"
#include "platform/portal/portal_screen.h"
#include "platform/wayland/compositor_socket.h"
#include "platform/wayland/wayland_screen.h"
#include "platform/xcb/xcb_screen.h"

namespace trevask {
namespace {

// A screen that cannot be read, and says why when asked for its picture.
class UnavailableScreen final : public ScreenDC {
 public:
  // The reason is kept and not raised here, so that choosing a screen succeeds and the failure
  // comes from the call that reads it.
  explicit UnavailableScreen(std::string why) : why_(std::move(why)) {}
  ScreenFrame CopyPrimaryScreen() override { throw EScreenUnavailable(why_); }
  std::vector<MonitorInfo> ListMonitors() override { throw EScreenUnavailable(why_); }
  ScreenFrame CopyMonitor(std::size_t /*index*/) override { throw EScreenUnavailable(why_); }
  std::vector<PlacedFrame> CopyDesktop() override { throw EScreenUnavailable(why_); }
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& /*area*/) override {
    throw EScreenUnavailable(why_);
  }
  std::vector<WindowInfo> ListWindows() override { throw EScreenUnavailable(why_); }
  WindowInfo LocateWindow(const std::string& /*which*/) override { throw EScreenUnavailable(why_); }
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& /*window*/,
                                      const DesktopRect& /*shown*/) override {
    throw EScreenUnavailable(why_);
  }
  std::optional<PointerImage> IncludePointer() override { throw EScreenUnavailable(why_); }
  // Nothing is held, so nothing is given back. It must not raise: the driver releases the screen
  // while handling the capture's error, and a second error would take the place of the first.
  void Release() override {}

 private:
  std::string why_;
};

// The way left when the others are not there: its failure says what was
// tried before it.
class LastResort final : public ScreenDC {
 public:
  LastResort(std::unique_ptr<ScreenDC> screen, std::string tried)
      : screen_(std::move(screen)), tried_(std::move(tried)) {}
  ScreenFrame CopyPrimaryScreen() override {
    return Explained([this] { return screen_->CopyPrimaryScreen(); });
  }
  std::vector<MonitorInfo> ListMonitors() override {
    return Explained([this] { return screen_->ListMonitors(); });
  }
  ScreenFrame CopyMonitor(std::size_t index) override {
    return Explained([this, index] { return screen_->CopyMonitor(index); });
  }
  std::vector<PlacedFrame> CopyDesktop() override {
    return Explained([this] { return screen_->CopyDesktop(); });
  }
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override {
    return Explained([this, &area] { return screen_->CopyRegion(area); });
  }
  std::vector<WindowInfo> ListWindows() override {
    return Explained([this] { return screen_->ListWindows(); });
  }
  WindowInfo LocateWindow(const std::string& which) override {
    return Explained([this, &which] { return screen_->LocateWindow(which); });
  }
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override {
    return Explained([this, &window, &shown] { return screen_->CopyWindow(window, shown); });
  }
  std::optional<PointerImage> IncludePointer() override {
    return Explained([this] { return screen_->IncludePointer(); });
  }
  // Passed on as it is: an error in giving the screen back has nothing to do with the ways tried
  // before.
  void Release() override { screen_->Release(); }

 private:
  template <typename Step>
  std::invoke_result_t<Step> Explained(Step step) {
    // Only EScreenUnavailable gets the prefix, as "<tried>: <reason>". Errors of other kinds, such
    // as memory running out, pass through with their type and message unchanged.
    try {
      return step();
    } catch (const EScreenUnavailable& error) {
      throw EScreenUnavailable(tried_ + ": " + error.Message());
    }
  }

  // Owned here, so the wrapped screen lives as long as the wrapper that the caller holds.
  std::unique_ptr<ScreenDC> screen_;
  std::string tried_;
};

// An empty variable counts as unset, so TREVASK_CAPTURE= in a script leaves the choice automatic
// instead of naming an unknown back-end.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return value;
}

// WAYLAND_DISPLAY names a socket in the runtime folder unless it is a path.
std::optional<std::string> WaylandDisplaySocket() {
  std::optional<std::string> socket = Variable("WAYLAND_DISPLAY");
  // With the runtime folder /run/user/1000, "wayland-1" becomes /run/user/1000/wayland-1, while
  // /tmp/wl-0 is kept as it stands.
  if (socket && !socket->starts_with('/')) *socket = RuntimeFolder() + "/" + *socket;
  return socket;
}

// A back-end asked for by name finds its compositor without WAYLAND_DISPLAY
// too, as a cron job must.
std::optional<std::string> AnyWaylandSocket() {
  std::optional<std::string> socket = WaylandDisplaySocket();
  // The variable wins when set, even if no compositor listens there; the folder is searched only
  // without it.
  return socket ? socket : FindCompositorSocket(RuntimeFolder());
}

// Its message holds only where both the variable and the search of the runtime folder gave no
// socket, which is what an empty socket means to the callers.
std::unique_ptr<ScreenDC> NoCompositor() {
  return std::make_unique<UnavailableScreen>(
      "No Wayland compositor: WAYLAND_DISPLAY is not set and " + RuntimeFolder() +
      " holds no wayland-N socket (see ENVIRONMENT in man trevask)");
}

// `forced`: only the compositor's screen copy, as TREVASK_CAPTURE=wayland asks.
std::unique_ptr<ScreenDC> WaylandSession(const std::optional<std::string>& socket,
                                         bool forced = false) {
  // Tested before the connection is made, since the socket is dereferenced from here on.
  if (!socket) return NoCompositor();
  auto compositor = std::make_unique<WaylandScreen>(*socket);
  // The offer is asked for before the screen is handed over: once this function returns, no other
  // back-end is tried, even if the capture then fails.
  if (compositor->OffersScreencopy()) return compositor;
  // A back-end asked for by name must not be replaced by KWin or the portal without a word, so the
  // search stops here.
  if (forced) {
    return std::make_unique<UnavailableScreen>(
        "The Wayland compositor offers no way to capture the screen");
  }
  // KDE Plasma's KWin offers no screen copy protocol, but its own interface
  // on the session bus.
  if (auto kwin = std::make_unique<KwinScreen>(*socket, RuntimeFolder()); kwin->OffersScreenShot())
    return kwin;
  // GNOME offers neither: the desktop portal, which fails with its own
  // reason where there is none either, put after what was tried first.
  return std::make_unique<LastResort>(
      std::make_unique<PortalScreen>(),
      "The Wayland compositor offers no screen copy protocol and KWin's screenshot interface is "
      "not on the session bus; the desktop portal, the last way left, failed");
}

// Returns the X server's own screen unless the server is Xwayland. `forced` decides what happens
// then: an error, or a move to the Wayland session behind it.
std::unique_ptr<ScreenDC> XServer(bool forced) {
  auto server = std::make_unique<XcbScreen>();
  if (!server->IsXwayland()) return server;
  // Xwayland's root window is never read: it holds no picture of the
  // screen, and would give a black one.
  server.reset();
  if (forced) {
    return std::make_unique<UnavailableScreen>("Xwayland's root window holds no picture");
  }
  // Reached only when WAYLAND_DISPLAY gave no socket, because Choose looks at that variable before
  // DISPLAY. So the runtime folder is searched directly, and an empty result becomes the "no
  // compositor" screen.
  return WaylandSession(FindCompositorSocket(RuntimeFolder()));
}

std::unique_ptr<ScreenDC> Choose() {
  // An explicit choice settles the matter: each branch below returns, and the session variables no
  // longer pick the kind of back-end.
  if (const std::optional<std::string> forced = Variable("TREVASK_CAPTURE")) {
    if (*forced == "x11") return XServer(/*forced=*/true);
    if (*forced == "wayland") return WaylandSession(AnyWaylandSocket(), /*forced=*/true);
    if (*forced == "kwin") {
      const std::optional<std::string> socket = AnyWaylandSocket();
      if (!socket) return NoCompositor();
      // Returned without asking whether the screenshot interface is offered, unlike in the
      // automatic search, so nothing else is tried in its place.
      return std::make_unique<KwinScreen>(*socket, RuntimeFolder());
    }
    if (*forced == "portal") return std::make_unique<PortalScreen>();
    return std::make_unique<UnavailableScreen>("TREVASK_CAPTURE=" + *forced +
                                               " names no way to capture");
  }
  // Comes before DISPLAY because a Wayland session running Xwayland commonly sets both, and the X
  // root window there has no picture to give.
  if (const std::optional<std::string> socket = WaylandDisplaySocket())
    return WaylandSession(socket);
  if (Variable("DISPLAY")) return XServer(/*forced=*/false);
  // Reached with neither variable set, or with both empty. No connection is attempted.
  return std::make_unique<UnavailableScreen>(
      "No display to read: neither WAYLAND_DISPLAY nor DISPLAY is set (see ENVIRONMENT in man "
      "trevask; from cron, name the session's display)");
}

}  // namespace

ScreenDC& LinuxScreen::Chosen() {
  // If choosing raises, chosen_ stays empty and the next call chooses again. Once set it is not
  // replaced, so references returned from here stay valid for this object's lifetime.
  if (!chosen_) chosen_ = Choose();
  return *chosen_;
}

ScreenFrame LinuxScreen::CopyPrimaryScreen() { return Chosen().CopyPrimaryScreen(); }

std::vector<MonitorInfo> LinuxScreen::ListMonitors() { return Chosen().ListMonitors(); }

ScreenFrame LinuxScreen::CopyMonitor(std::size_t index) { return Chosen().CopyMonitor(index); }

std::vector<PlacedFrame> LinuxScreen::CopyDesktop() { return Chosen().CopyDesktop(); }

std::vector<PlacedFrame> LinuxScreen::CopyRegion(const DesktopRect& area) {
  return Chosen().CopyRegion(area);
}

std::vector<WindowInfo> LinuxScreen::ListWindows() { return Chosen().ListWindows(); }

WindowInfo LinuxScreen::LocateWindow(const std::string& which) {
  return Chosen().LocateWindow(which);
}

std::vector<PlacedFrame> LinuxScreen::CopyWindow(const WindowInfo& window,
                                                 const DesktopRect& shown) {
  return Chosen().CopyWindow(window, shown);
}

std::optional<PointerImage> LinuxScreen::IncludePointer() { return Chosen().IncludePointer(); }

void LinuxScreen::Release() {
  // A run that failed before reading the screen has no back-end yet; choosing one here would open
  // a display only to close it.
  if (chosen_) chosen_->Release();
}

}  // namespace trevask
