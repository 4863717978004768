// The screen and the capture bitmap on Windows, through GDI.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/screen.h"
#include "platform/win32/gdi_handles.h"

namespace trevask {

// The device context of the whole screen, GetDC(NULL). A null context is
// kept like any other: the copy from it then fails and leaves white.
class Win32ScreenDC final : public ScreenDC {
 public:
  Win32ScreenDC() : dc_(GetDC(nullptr)) {}
  void Release() override { dc_.reset(); }
  // The primary monitor's size, SM_CXSCREEN and SM_CYSCREEN.
  int ReadScreenWidth() override { return GetSystemMetrics(SM_CXSCREEN); }
  int ReadScreenHeight() override { return GetSystemMetrics(SM_CYSCREEN); }
  HDC Handle() const { return dc_.get(); }

 private:
  ScreenDCHandle dc_;
};

// A bitmap compatible with the screen, selected into a memory device
// context that serves as its drawing surface.
class Win32CaptureBitmap final : public CaptureBitmap {
 public:
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  // Raises EOutOfResources with the system's message (or "Out of system
  // resources") when the bitmap or its device context cannot be made.
  void SetSize(ScreenDC& screen, int width, int height) override;
  // BitBlt with SRCCOPY alone (no CAPTUREBLT); its result is not looked at.
  void CopyFromScreen(ScreenDC& screen, int width, int height) override;
  // GetDIBits into top-down 24-bit BI_RGB rows, padded to four bytes.
  Rgb24Copy MakeRgb24Copy() const override;

 private:
  void Clear();

  int width_ = 0;
  int height_ = 0;
  // Destroyed in reverse: the bitmap is deselected, then the memory context
  // deleted, then the bitmap.
  BitmapHandle bitmap_;
  MemoryDCHandle memory_dc_;
  std::optional<Selection> selection_;
};

}  // namespace trevask
