#include "platform/win32/win32_screen.h"

#include <memory>
#include <new>
#include <string>

#include "interfaces/errors.h"
#include "platform/win32/desktop_view.h"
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

}  // namespace

// The desktop is looked at before its context is taken: a context taken
// where no desktop can be seen copies nothing, and says so to no one.
Win32Screen::Win32Screen() : no_desktop_(WhyNoDesktop(ReadDesktopView())) {
  if (no_desktop_.empty()) dc_.reset(GetDC(nullptr));
}

ScreenFrame Win32Screen::CopyPrimaryScreen() {
  if (!no_desktop_.empty()) throw EScreenUnavailable("Cannot see the desktop: " + no_desktop_);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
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
  if (!BitBlt(memory_dc.get(), 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
              dc_.get(), 0, 0, SRCCOPY)) {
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

}  // namespace trevask
