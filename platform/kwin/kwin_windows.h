// What KWin tells of one window: KWin's own interface on the session bus,
// org.kde.KWin on /KWin, describes a window by its id (KWin 5.27 and later).
#pragma once

#include <optional>
#include <string>

#include "interfaces/monitors.h"
#include "platform/dbus/session_bus.h"
#include "platform/posix/deadline.h"

namespace trevask {

struct KwinWindowDescription {
  DesktopRect place;  // its frame, decoration in, in the desktop's logical pixels
  std::string caption;
  bool minimized = false;
};

// The whole logical pixels of a frame that KWin gives in fractions (a
// window on a scaled screen may stand between two): each edge rounded to
// the nearest. Raises EScreenUnavailable for a frame of a negative size or
// beyond any desktop.
DesktopRect KwinFramePlace(double x, double y, double width, double height);

// The window KWin's id `id` names (getWindowInfo); nothing where KWin has
// no such window. Raises EScreenUnavailable when KWin cannot be asked, does
// not answer by `deadline`, or describes the window without its place.
std::optional<KwinWindowDescription> DescribeKwinWindow(const SessionBus& bus,
                                                        const std::string& id, Deadline deadline);

}  // namespace trevask
