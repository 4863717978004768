// KWin's own screenshot interface, org.kde.KWin.ScreenShot2, on the session
// bus: the raw pixels of one screen or of the whole workspace, written into
// a pipe the caller passes.
#pragma once

#include <string>

#include "interfaces/screen.h"
#include "platform/dbus/session_bus.h"
#include "platform/posix/deadline.h"

namespace trevask {

// The bus name KWin's screenshot effect takes, and only while it can take
// screenshots (KWin's OpenGL compositing).
inline constexpr const char* kKwinScreenShotService = "org.kde.KWin.ScreenShot2";

// Whether a program owns kKwinScreenShotService on `bus` now; false when
// there is no bus to ask. Raises EScreenUnavailable when the bus does not
// answer by `deadline`.
bool OffersKwinScreenShot(const SessionBus& bus, Deadline deadline);

// The whole screen KWin calls `screen` ("DP-1", "Virtual-0"), in its device
// pixels (a scaled screen is not shrunk), with the pointer only when asked, upright, in
// the pixel format KWin sends. Raises EScreenUnavailable when KWin refuses
// (a program without a desktop entry that lists the interface gets
// NoAuthorized) or fails, describes the picture incompletely or in a format
// Trevask does not read, sends fewer than stride x height bytes, or has not
// answered and sent them all by `deadline`; EOutOfResources when there is
// no memory for the picture.
ScreenFrame CaptureKwinScreen(const SessionBus& bus, const std::string& screen, bool with_pointer,
                              Deadline deadline);

// The whole workspace, every screen in one picture, as CaptureKwinScreen
// gives one screen: the screens' bounding box on the desktop (its top-left
// corner is the picture's), painted at the largest scale among the screens
// it covers, so a screen of a smaller scale comes enlarged and what no
// screen covers holds whatever KWin left there. Raises as
// CaptureKwinScreen does.
ScreenFrame CaptureKwinWorkspace(const SessionBus& bus, bool with_pointer, Deadline deadline);

// `area` of the workspace, in its logical pixels, as CaptureKwinScreen
// gives a screen.
ScreenFrame CaptureKwinArea(const SessionBus& bus, const DesktopRect& area, bool with_pointer,
                            Deadline deadline);

// A window's own pixels, its decoration in and its shadow out, and KWin's
// id for it.
struct KwinWindowPicture {
  ScreenFrame frame;
  std::string id;
};

// The window KWin's id `handle` names, or with none the active window, as
// CaptureKwinScreen gives a screen; KWin 5.27 and later name the active
// window in the reply (an empty id where it does not).
KwinWindowPicture CaptureKwinWindow(const SessionBus& bus, const std::string* handle,
                                    bool with_pointer, Deadline deadline);

}  // namespace trevask
