// The screen on Windows, through GDI.
#pragma once

#include <windows.h>

#include "interfaces/screen.h"
#include "platform/win32/gdi_handles.h"

namespace trevask {

// The device context of the whole screen, GetDC(NULL), taken when the
// object is made. A null context is kept like any other: the copy from it
// then fails and leaves white.
class Win32Screen final : public ScreenDC {
 public:
  Win32Screen() : dc_(GetDC(nullptr)) {}
  // The primary monitor (SM_CXSCREEN by SM_CYSCREEN) copied with BitBlt and
  // SRCCOPY alone (no CAPTUREBLT) into a white bitmap compatible with the
  // screen, then read as top-down 24-bit rows with GetDIBits; the bitmap and
  // its memory context are freed before this returns. The copy's result is
  // not looked at. Raises EOutOfResources with the system's message (or "Out
  // of system resources") when the bitmap, its context or the rows cannot be
  // had.
  ScreenFrame CopyPrimaryScreen() override;
  void Release() override { dc_.reset(); }

 private:
  ScreenDCHandle dc_;
};

}  // namespace trevask
