#include "capture/capture_screen.h"

#include <utility>
#include <vector>

#include "capture/desktop_picture.h"
#include "capture/monitor_choice.h"
#include "capture/pixel_format.h"
#include "interfaces/errors.h"

namespace trevask {
namespace {

ScreenFrame CopyChosen(ScreenDC& screen, const MonitorChoice& choice) {
  switch (choice.kind) {
    case MonitorChoice::Kind::kPrimary:
      return screen.CopyPrimaryScreen();
    case MonitorChoice::Kind::kNumber:
    case MonitorChoice::Kind::kName: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      return screen.CopyMonitor(FindMonitor(monitors, choice));
    }
    case MonitorChoice::Kind::kAll: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      if (monitors.empty()) throw EScreenUnavailable("The display shows no monitor");
      return ComposeDesktop(monitors, screen.CopyDesktop());
    }
  }
  return {};
}

}  // namespace

void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen, const MonitorChoice& choice) {
  ScreenFrame frame = CopyChosen(screen, choice);
  // Refused here, before any file is touched, rather than when encoding.
  if (frame.width > 0 && frame.height > 0 && !IsConvertible(frame.format)) {
    throw EScreenUnavailable("The display's pixel format is not supported");
  }
  bitmap.Assign(std::move(frame));
}

}  // namespace trevask
