// One frame of a PipeWire video stream: what GNOME's screen cast sends.
#pragma once

#include <cstdint>

#include "interfaces/screen.h"
#include "platform/posix/deadline.h"

namespace trevask {

// Connects to the PipeWire daemon of the session (XDG_RUNTIME_DIR), takes
// the first whole frame of the stream `node` (32-bit BGRx, BGRA, RGBx or
// RGBA, in memory the stream maps) and returns it, cut to the stream's crop
// where it gives one, and with the edge rows and columns that hold no
// opaque pixel (a window's shadow) cut too where the frame has alpha. The
// reading stream drives the graph where the source lets it (a source that
// asks for no driver's priority), and asks for frames until one comes: a
// frame the source queued once, whatever became of the cycle it started
// for it, is read all the same.
// Raises EScreenUnavailable when there is no PipeWire (libpipewire-0.3.so.0
// cannot be loaded, or no daemon), the stream fails or offers none of those
// formats, or no frame comes by `deadline`; EOutOfResources when there is no
// memory for it.
ScreenFrame ReadPipeWireFrame(std::uint32_t node, Deadline deadline);

}  // namespace trevask
