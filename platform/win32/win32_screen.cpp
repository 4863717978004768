#include "platform/win32/win32_screen.h"

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "interfaces/errors.h"
#include "platform/win32/desktop_view.h"
#include "platform/win32/display_monitors.h"
#include "platform/win32/thread_dpi.h"
#include "platform/win32/win32_pointer.h"
#include "platform/win32/win32_windows.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

[[noreturn]] void RaiseOutOfResources() {
  std::string message = WindowsErrorMessage(GetLastError());
  if (message.empty()) message = "Out of system resources";
  throw EOutOfResources(message);
}

// The rows GetDIBits wrote.
class DibRows final : public FrameMemory {
 public:
  explicit DibRows(std::size_t size) : bytes_(new (std::nothrow) std::uint8_t[size]) {}
  std::uint8_t* Data() const { return bytes_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Copies `read_area()`, a rectangle of the virtual screen, from `screen`.
// The area is read once for the bitmap's size and again for the copy.
ScreenFrame CopyScreenArea(HDC screen, const std::function<DesktopRect()>& read_area) {
  const DesktopRect area = read_area();
  const int width = area.width;
  const int height = area.height;
  if (width <= 0 || height <= 0) return {};

  // Made from a screen context of its own, so that a null ScreenDC still
  // gives a bitmap (which its copy then leaves white).
  const ScreenDCHandle reference(GetDC(nullptr));
  if (!reference) RaiseOutOfResources();
  const BitmapHandle bitmap(CreateCompatibleBitmap(reference.get(), width, height));
  if (!bitmap) RaiseOutOfResources();
  const MemoryDCHandle memory_dc(CreateCompatibleDC(reference.get()));
  if (!memory_dc) RaiseOutOfResources();
  Selection selection(memory_dc.get(), bitmap.get());
  PatBlt(memory_dc.get(), 0, 0, width, height, WHITENESS);
  // The size is read again for the copy itself; should the screen have
  // changed size in between, the copy is clipped to the bitmap. A copy that
  // fails (a null context, a desktop locked since the check) would leave
  // the white fill: a blank picture is no picture.
  const DesktopRect copied = read_area();
  if (!BitBlt(memory_dc.get(), 0, 0, copied.width, copied.height, screen, copied.x, copied.y,
              SRCCOPY)) {
    const DWORD code = GetLastError();
    const std::string why = code != 0 ? WindowsErrorMessage(code) : "";
    throw EScreenUnavailable("Cannot copy the screen" + (why.empty() ? "" : ": " + why));
  }

  ScreenFrame frame;
  frame.width = width;
  frame.height = height;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  frame.stride = static_cast<std::ptrdiff_t>(stride);
  frame.format = PixelFormat{.bits_per_pixel = 24};
  auto rows = std::make_unique<DibRows>(stride * static_cast<std::size_t>(height));
  if (rows->Data() == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    RaiseOutOfResources();
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows top first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // GetDIBits wants the bitmap selected into no device context.
  selection.Undo();
  if (GetDIBits(memory_dc.get(), bitmap.get(), 0, static_cast<UINT>(height), rows->Data(), &info,
                DIB_RGB_COLORS) != height) {
    RaiseOutOfResources();
  }
  frame.pixels = rows->Data();
  frame.memory = std::move(rows);
  return frame;
}

DesktopRect ReadPrimaryArea() {
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

DesktopRect ReadVirtualScreenArea() {
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

DesktopRect AsDesktopRect(const RECT& rect) {
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// The desktop is looked at before its context is taken: a context taken
// where no desktop can be seen copies nothing, and says so to no one. The
// thread is made per-monitor aware before that too, and before any size is
// read: what a thread that is not aware is told of a scaled display, its
// copies included, is scaled.
Win32Screen::Win32Screen() {
  const DesktopView view = ReadDesktopView();
  const std::string no_desktop = WhyNoDesktop(view);
  if (!no_desktop.empty()) {
    refusal_ = "Cannot see the desktop: " + no_desktop;
    return;
  }
  remote_session_ = view.remote_session;
  Win32ThreadDpi thread;
  try {
    refusal_ = MakeThreadPerMonitorAware(thread);
  } catch (const EScreenUnavailable& error) {
    refusal_ = error.Message();
  }
  if (refusal_.empty()) dc_.reset(GetDC(nullptr));
}

void Win32Screen::RequireScreen() const {
  if (!refusal_.empty()) throw EScreenUnavailable(refusal_);
}

ScreenFrame Win32Screen::RequireDrawn(ScreenFrame frame, ScreenCopy copy) const {
  const std::string why = WhyCopyShowsNothing(frame, copy, remote_session_);
  if (!why.empty()) throw EScreenUnavailable(why);
  return frame;
}

ScreenFrame Win32Screen::CopyPrimaryScreen() {
  RequireScreen();
  return RequireDrawn(CopyScreenArea(dc_.get(), ReadPrimaryArea), ScreenCopy::kPrimary);
}

std::vector<MonitorInfo> Win32Screen::ListMonitors() {
  RequireScreen();
  std::vector<ListedMonitor> listed_monitors;
  std::vector<MonitorInfo> monitors;
  for (HMONITOR handle : ListMonitorHandles()) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // A monitor unplugged since the enumeration is simply no longer listed.
    if (!GetMonitorInfoW(handle, &info)) continue;
    ListedMonitor& listed_monitor =
        listed_monitors.emplace_back(ListedMonitor{handle, info.szDevice, ToAnsi(info.szDevice)});
    const DesktopRect place = AsDesktopRect(info.rcMonitor);
    monitors.push_back(MonitorInfo{.name = listed_monitor.name,
                                   .place = place,
                                   .picture_width = place.width,
                                   .picture_height = place.height,
                                   .primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  listed_ = std::move(listed_monitors);
  return monitors;
}

ScreenFrame Win32Screen::CopyMonitor(std::size_t index) {
  RequireScreen();
  if (index >= listed_.size()) {
    throw EScreenUnavailable("There is no monitor at index " + std::to_string(index) + " of the " +
                             std::to_string(listed_.size()) + " listed");
  }
  const ListedMonitor& monitor = listed_[index];
  // A handle can outlive its monitor, or come back for another one after a
  // change of displays: the device name tells them apart.
  ScreenFrame frame = CopyScreenArea(dc_.get(), [&monitor] {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor.handle, &info) || monitor.device != info.szDevice) {
      throw EScreenUnavailable("The monitor " + monitor.name +
                               " is no longer there: the displays changed since it was listed");
    }
    return AsDesktopRect(info.rcMonitor);
  });
  return RequireDrawn(std::move(frame), ScreenCopy::kMonitor);
}

std::vector<PlacedFrame> Win32Screen::CopyDesktop() {
  RequireScreen();
  // Placed where the rectangle was when its bitmap was sized, so that the
  // frame and its place agree even if the displays change during the copy.
  std::optional<DesktopRect> sized;
  ScreenFrame frame = CopyScreenArea(dc_.get(), [&sized] {
    const DesktopRect area = ReadVirtualScreenArea();
    if (!sized) sized = area;
    return area;
  });
  std::vector<PlacedFrame> pieces;
  pieces.push_back(PlacedFrame{RequireDrawn(std::move(frame), ScreenCopy::kDesktop), *sized});
  return pieces;
}

std::vector<WindowInfo> Win32Screen::ListWindows() {
  RequireScreen();
  return ListDesktopWindows();
}

WindowInfo Win32Screen::LocateWindow(const std::string& which) {
  RequireScreen();
  return FindDesktopWindow(which);
}

std::vector<PlacedFrame> Win32Screen::CopyWindow(const WindowInfo& /*window*/,
                                                 const DesktopRect& shown) {
  return CopyPart(shown, ScreenCopy::kWindow);
}

std::optional<PointerImage> Win32Screen::IncludePointer() {
  RequireScreen();
  return ReadPointerImage();
}

std::vector<PlacedFrame> Win32Screen::CopyRegion(const DesktopRect& area) {
  return CopyPart(area, ScreenCopy::kRegion);
}

std::vector<PlacedFrame> Win32Screen::CopyPart(const DesktopRect& area, ScreenCopy copy) {
  RequireScreen();
  ScreenFrame frame = CopyScreenArea(dc_.get(), [&area] { return area; });
  std::vector<PlacedFrame> pieces;
  pieces.push_back(PlacedFrame{RequireDrawn(std::move(frame), copy), area});
  return pieces;
}

}  // namespace trevask
