/*
 * Reads and sets the calling thread's DPI awareness and lists the monitors' sizes. The
 * constructor's lookups leave a pointer null where user32 lacks the name, and each method tests
 * the pointers it needs before calling through them. ContextOf serves both directions, giving
 * SetAwareness its argument and Awareness the candidates to compare with. The rectangles in
 * ReadMonitorScales depend on the awareness in force at the call.
 */
#include "platform/win32/thread_dpi.h"

#include <string>

#include "platform/win32/display_monitors.h"

namespace trevask {
namespace {

// A function of user32's, or null where this system has none of that name.
template <typename Function>
Function FindInUser32(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const FARPROC found = user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
  // Through the one function type GCC takes as standing for any.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

DPI_AWARENESS_CONTEXT ContextOf(DpiAwareness awareness) {
  switch (awareness) {
    case DpiAwareness::kUnaware:
      return DPI_AWARENESS_CONTEXT_UNAWARE;
    case DpiAwareness::kSystem:
      return DPI_AWARENESS_CONTEXT_SYSTEM_AWARE;
    case DpiAwareness::kPerMonitor:
      return DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE;
    case DpiAwareness::kPerMonitorV2:
      return DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
    case DpiAwareness::kUnknown:
      break;
  }
  // Null stands for no context, so SetAwareness(kUnknown) returns false without calling the
  // system.
  return nullptr;
}

}  // namespace

Win32ThreadDpi::Win32ThreadDpi()
    : get_(FindInUser32<GetContext>("GetThreadDpiAwarenessContext")),
      set_(FindInUser32<SetContext>("SetThreadDpiAwarenessContext")),
      same_(FindInUser32<SameContexts>("AreDpiAwarenessContextsEqual")) {}

DpiAwareness Win32ThreadDpi::Awareness() const {
  if (get_ == nullptr || same_ == nullptr) return DpiAwareness::kUnknown;
  DPI_AWARENESS_CONTEXT context = get_();
  // A context is an opaque handle, so the system is asked whether two mean the same; comparing the
  // values with == could miss a match.
  for (const DpiAwareness awareness :
       {DpiAwareness::kPerMonitorV2, DpiAwareness::kPerMonitor, DpiAwareness::kSystem}) {
    if (same_(context, ContextOf(awareness))) return awareness;
  }
  // Unaware, GDI-scaled or not: told sizes at 96 DPI either way.
  return DpiAwareness::kUnaware;
}

bool Win32ThreadDpi::SetAwareness(DpiAwareness awareness) {
  DPI_AWARENESS_CONTEXT context = ContextOf(awareness);
  // The system returns the thread's previous context, or null when it refuses the new one.
  return set_ != nullptr && context != nullptr && set_(context) != nullptr;
}

std::vector<MonitorScale> Win32ThreadDpi::ReadMonitorScales() const {
  std::vector<MonitorScale> scales;
  for (HMONITOR handle : ListMonitorHandles()) {
    MONITORINFOEXW info{};
    // The size of the EX structure is what makes GetMonitorInfoW fill in szDevice, which the next
    // call needs.
    info.cbSize = sizeof info;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!GetMonitorInfoW(handle, &info) ||
        !EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
      continue;
    }
    // For an unaware thread, a 3840-pixel-wide mode shown at 150% gives seen_width 2560 beside
    // mode_width 3840.
    scales.push_back(MonitorScale{.name = ToAnsi(info.szDevice),
                                  .seen_width = info.rcMonitor.right - info.rcMonitor.left,
                                  .seen_height = info.rcMonitor.bottom - info.rcMonitor.top,
                                  .mode_width = static_cast<int>(mode.dmPelsWidth),
                                  .mode_height = static_cast<int>(mode.dmPelsHeight)});
  }
  return scales;
}

}  // namespace trevask
