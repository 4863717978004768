// dpi_awareness.exe
// Makes its thread DPI unaware, as a compatibility setting or a launcher
// may start Trevask, then makes Trevask's own screen, which makes the
// thread per-monitor aware before it reads a size, and prints what the
// system says of the thread before and after, and what the screen lists:
//   v2: known                       (or unknown: the system has no v2)
//   before: unaware 427x267         (its awareness, the primary's size)
//   monitor: \\.\DISPLAY1 640x400+0+0
//   after: per-monitor v2 640x400
// A monitors line says "refused: CAUSE" where the screen refuses. Exits 0,
// or 1 where the thread cannot be made unaware to begin with.
#include <windows.h>

#include <cstdio>
#include <exception>

#include "interfaces/errors.h"
#include "platform/win32/win32_screen.h"

namespace {

template <typename Function>
Function FindInUser32(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SameContexts = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
using ValidContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);

const GetContext get_context = FindInUser32<GetContext>("GetThreadDpiAwarenessContext");
const SetContext set_context = FindInUser32<SetContext>("SetThreadDpiAwarenessContext");
const SameContexts same_contexts = FindInUser32<SameContexts>("AreDpiAwarenessContextsEqual");
const ValidContext valid_context = FindInUser32<ValidContext>("IsValidDpiAwarenessContext");

const char* ThreadAwareness() {
  if (get_context == nullptr || same_contexts == nullptr) return "unknown";
  const DPI_AWARENESS_CONTEXT context = get_context();
  if (same_contexts(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return "per-monitor v2";
  if (same_contexts(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return "per-monitor";
  if (same_contexts(context, DPI_AWARENESS_CONTEXT_SYSTEM_AWARE)) return "system";
  if (same_contexts(context, DPI_AWARENESS_CONTEXT_UNAWARE)) return "unaware";
  return "other";
}

void PrintThread(const char* when) {
  std::printf("%s: %s %dx%d\n", when, ThreadAwareness(), GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN));
}

}  // namespace

int main() {
  const bool v2_known =
      valid_context != nullptr && valid_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  std::printf("v2: %s\n", v2_known ? "known" : "unknown");
  if (set_context == nullptr || set_context(DPI_AWARENESS_CONTEXT_UNAWARE) == nullptr) return 1;
  PrintThread("before");
  try {
    trevask::Win32Screen screen;
    for (const trevask::MonitorInfo& monitor : screen.ListMonitors()) {
      std::printf("monitor: %s %dx%d%+d%+d\n", monitor.name.c_str(), monitor.place.width,
                  monitor.place.height, monitor.place.x, monitor.place.y);
    }
  } catch (const std::exception& error) {
    std::printf("refused: %s\n", error.what());
  }
  PrintThread("after");
  return 0;
}
