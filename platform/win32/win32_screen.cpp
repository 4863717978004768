#include "platform/win32/win32_screen.h"

#include <string>

#include "platform/errors.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

[[noreturn]] void RaiseOutOfResources() {
  std::string message = WindowsErrorMessage(GetLastError());
  if (message.empty()) message = "Out of system resources";
  throw EOutOfResources(message);
}

HDC HandleOf(ScreenDC& screen) {
  auto* win32 = dynamic_cast<Win32ScreenDC*>(&screen);
  if (win32 == nullptr) throw EInvalidOperation("Canvas does not allow drawing");
  return win32->Handle();
}

}  // namespace

void Win32CaptureBitmap::Clear() {
  selection_.reset();
  memory_dc_.reset();
  bitmap_.reset();
  width_ = height_ = 0;
}

void Win32CaptureBitmap::SetSize(ScreenDC& screen, int width, int height) {
  HandleOf(screen);
  Clear();
  if (width <= 0 || height <= 0) return;
  // Made from a screen context of its own, so that a null ScreenDC still
  // gives a bitmap (which its copy then leaves white).
  const ScreenDCHandle reference(GetDC(nullptr));
  if (!reference) RaiseOutOfResources();
  bitmap_.reset(CreateCompatibleBitmap(reference.get(), width, height));
  if (!bitmap_) RaiseOutOfResources();
  memory_dc_.reset(CreateCompatibleDC(reference.get()));
  if (!memory_dc_) RaiseOutOfResources();
  selection_.emplace(memory_dc_.get(), bitmap_.get());
  PatBlt(memory_dc_.get(), 0, 0, width, height, WHITENESS);
  width_ = width;
  height_ = height;
}

void Win32CaptureBitmap::CopyFromScreen(ScreenDC& screen, int width, int height) {
  HDC source = HandleOf(screen);
  if (width_ == 0 || height_ == 0) return;
  if (!memory_dc_) throw EInvalidOperation("Canvas does not allow drawing");
  BitBlt(memory_dc_.get(), 0, 0, width, height, source, 0, 0, SRCCOPY);
}

Rgb24Copy Win32CaptureBitmap::MakeRgb24Copy() const {
  const std::size_t stride = (static_cast<std::size_t>(width_) * 3 + 3) / 4 * 4;
  Rgb24Copy copy(width_, height_, stride);
  if (width_ == 0 || height_ == 0) return copy;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = -height_;  // negative: rows top first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // GetDIBits wants the bitmap selected into no device context: the
  // context's own bitmap stands in while the rows are read.
  SelectObject(memory_dc_.get(), selection_->Replaced());
  const int rows = GetDIBits(memory_dc_.get(), bitmap_.get(), 0, static_cast<UINT>(height_),
                             copy.Data(), &info, DIB_RGB_COLORS);
  const DWORD error = GetLastError();
  SelectObject(memory_dc_.get(), bitmap_.get());
  if (rows != height_) {
    SetLastError(error);
    RaiseOutOfResources();
  }
  return copy;
}

}  // namespace trevask
