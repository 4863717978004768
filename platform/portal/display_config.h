// GNOME's monitor layout, from Mutter's DisplayConfig on the session bus.
#pragma once

#include "platform/dbus/session_bus.h"
#include "platform/portal/display_layout.h"
#include "platform/posix/deadline.h"

namespace trevask {

// The logical monitors and layout mode that
// org.gnome.Mutter.DisplayConfig.GetCurrentState reports. Raises
// EScreenUnavailable when no program offers DisplayConfig (a desktop other
// than GNOME), it refuses or does not answer by `deadline`, or its answer
// cannot be read.
DisplayLayout ReadDisplayLayout(const SessionBus& bus, Deadline deadline);

}  // namespace trevask
