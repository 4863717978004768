// The calling thread's DPI awareness, through user32's functions where the
// system has them (Windows 10 version 1607 and later), looked up when the
// object is made so that the program still starts where they are missing.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/win32/dpi_rule.h"

namespace trevask {

class Win32ThreadDpi final : public ThreadDpi {
 public:
  Win32ThreadDpi();
  // kUnknown without GetThreadDpiAwarenessContext and
  // AreDpiAwarenessContextsEqual.
  DpiAwareness Awareness() const override;
  // Through SetThreadDpiAwarenessContext; false without it.
  bool SetAwareness(DpiAwareness awareness) override;
  // Each monitor's rectangle (GetMonitorInfo) beside its current display
  // mode (EnumDisplaySettings); a monitor gone meanwhile, or whose mode
  // cannot be read, is left out.
  std::vector<MonitorScale> ReadMonitorScales() const override;

 private:
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SameContexts = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);

  GetContext get_ = nullptr;
  SetContext set_ = nullptr;
  SameContexts same_ = nullptr;
};

}  // namespace trevask
