// The desktop's top-level windows, as Windows shows them.
#pragma once

#include <string>
#include <vector>

#include "interfaces/screen.h"

namespace trevask {

// The top-level windows shown now (visible, not minimised, not cloaked),
// topmost first, each as FindDesktopWindow describes it.
std::vector<WindowInfo> ListDesktopWindows();

// The window `which` names: "active" for the foreground window, else a
// window handle in hexadecimal ("0x1a0b2c", as the listing gives it); a
// child window stands for the top-level window that holds it. Its place is
// DWM's extended frame bounds (frame and title bar, no shadow), or the
// window rectangle where DWM cannot tell, in virtual-screen coordinates;
// its title is in the ANSI code page. Raises EScreenUnavailable, with the
// cause, for a value that is not a handle, no such window, no foreground
// window, or one hidden, minimised or cloaked.
WindowInfo FindDesktopWindow(const std::string& which);

}  // namespace trevask
