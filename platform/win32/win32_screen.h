// The screen on Windows, through GDI.
#pragma once

#include <windows.h>

#include <string>

#include "interfaces/screen.h"
#include "platform/win32/gdi_handles.h"

namespace trevask {

// The device context of the whole screen, GetDC(NULL), taken when the
// object is made, once the process is known to see the desktop (its window
// station interactive, its thread's desktop the one receiving input); where
// it does not, no context is taken and the copy fails. A null context is
// kept like any other: the copy from it then fails.
class Win32Screen final : public ScreenDC {
 public:
  Win32Screen();
  // The primary monitor (SM_CXSCREEN by SM_CYSCREEN) copied with BitBlt and
  // SRCCOPY alone (no CAPTUREBLT) into a bitmap compatible with the screen,
  // then read as top-down 24-bit rows with GetDIBits; the bitmap and its
  // memory context are freed before this returns. Raises EScreenUnavailable
  // when the desktop cannot be seen or the copy fails (never a blank
  // picture), EOutOfResources with the system's message (or "Out of system
  // resources") when the bitmap, its context or the rows cannot be had.
  ScreenFrame CopyPrimaryScreen() override;
  void Release() override { dc_.reset(); }

 private:
  std::string no_desktop_;  // why the desktop cannot be seen, if it cannot
  ScreenDCHandle dc_;
};

}  // namespace trevask
