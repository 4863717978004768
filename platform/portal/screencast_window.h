// The focused window of a GNOME session through Mutter's screen cast
// (org.gnome.Mutter.ScreenCast): GNOME Shell gives window pictures to no
// other program, but Mutter records the focused window for any program on
// the session bus, one frame of which comes through PipeWire.
#pragma once

#include "interfaces/screen.h"
#include "platform/dbus/session_bus.h"
#include "platform/posix/deadline.h"

namespace trevask {

// Whether Mutter's screen cast is on `bus` now; false when there is no bus.
// Raises EScreenUnavailable when the bus does not answer by `deadline`.
bool OffersMutterScreenCast(const SessionBus& bus, Deadline deadline);

// The focused window's own pixels, shadow left out, with the pointer drawn
// in by Mutter when `with_pointer` asks: a screen cast session that records
// the focused window ("is-recording", so the Shell's indicator is a dot
// that goes with the session), one frame, the session stopped. Raises
// EScreenUnavailable when Mutter refuses (no focused window), PipeWire
// cannot be reached, or no frame comes by `deadline`.
ScreenFrame CaptureFocusedWindow(const SessionBus& bus, bool with_pointer, Deadline deadline);

}  // namespace trevask
