// The programs of a real X desktop on a test server: openbox, which frames
// the windows, and picom, the compositing manager, which keeps each
// top-level window's own pixels in a pixmap. Each is started by the test,
// waited for by what it claims on the server, and killed when it goes.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "e2e/run_program.h"
#include "support/poll.h"

namespace trevask::testing {

// How long a test waits for a desktop program to do what it was asked.
inline constexpr std::chrono::seconds kDesktopBound{20};

// PollUntil within kDesktopBound.
inline bool PollUntil(const std::function<bool()>& done) { return PollUntil(done, kDesktopBound); }

// Starts openbox on `display` with Debian's own configuration and returns
// once it frames the windows mapped from then on: it has answered a
// window's request for its frame's extents. Throws std::runtime_error when
// it does not within the bound.
std::unique_ptr<BackgroundProgram> StartOpenbox(const std::string& display);

// Starts picom on `display` with the XRender back-end and no configuration
// file (no shadows, no fading, nothing left unredirected) and returns once
// it holds screen 0 (owns _NET_WM_CM_S0). Throws std::runtime_error when it
// does not within the bound.
std::unique_ptr<BackgroundProgram> StartPicom(const std::string& display);

// Whether the Composite extension keeps `window` redirected: its pixmap can
// be named (and is let go at once).
bool Redirected(xcb_connection_t* connection, xcb_window_t window);

}  // namespace trevask::testing
