// Asks the system what DesktopView needs to know.
#pragma once

#include "platform/win32/desktop_rule.h"

namespace trevask {

// The process's window station and the thread's desktop as they are now.
DesktopView ReadDesktopView();

}  // namespace trevask
