#include "platform/win32/win32_pointer.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "platform/win32/gdi_handles.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

[[noreturn]] void CannotRead(const char* what) {
  throw EScreenUnavailable(std::string("Cannot read the pointer: ") + what +
                           " failed: " + WindowsErrorMessage(GetLastError()));
}

// The cursor drawn by DrawIconEx over a square of `background`, as 32-bit
// 0x00RRGGBB pixels, rows top first.
std::vector<std::uint32_t> DrawnOver(HCURSOR cursor, int width, int height, DWORD background) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const BitmapHandle bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) CannotRead("CreateDIBSection");
  const MemoryDCHandle dc(CreateCompatibleDC(nullptr));
  if (!dc) CannotRead("CreateCompatibleDC");
  const Selection selection(dc.get(), bitmap.get());
  PatBlt(dc.get(), 0, 0, width, height, background);
  if (!DrawIconEx(dc.get(), 0, 0, cursor, width, height, 0, nullptr, DI_NORMAL)) {
    CannotRead("DrawIconEx");
  }
  GdiFlush();
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height));
  std::memcpy(pixels.data(), bits, pixels.size() * sizeof(std::uint32_t));
  return pixels;
}

// Whether this is Wine rather than Windows: Wine's ntdll exports its
// version, as Wine documents for programs that must tell.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

std::optional<PointerImage> ReadPointerImage() {
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  if (!GetCursorInfo(&cursor)) CannotRead("GetCursorInfo");
  // Hidden, or suppressed while the user works with touch or a pen: the
  // screen shows none.
  if ((cursor.flags & CURSOR_SHOWING) == 0) return std::nullopt;
  // No cursor to draw: Windows takes the pointer off the screen for a
  // program that sets none (SetCursor(NULL)). Wine answers the same while
  // the pointer is over none of its windows, where the X server draws a
  // pointer of its own that Wine cannot hand over.
  if (cursor.hCursor == nullptr) {
    if (!RunsUnderWine()) return std::nullopt;
    throw EScreenUnavailable(
        "Cannot read the pointer: under Wine, the pointer over none of Wine's windows is the X "
        "server's, which Wine cannot hand over");
  }

  ICONINFO icon{};
  if (!GetIconInfo(cursor.hCursor, &icon)) CannotRead("GetIconInfo");
  const BitmapHandle mask(icon.hbmMask);
  const BitmapHandle colour(icon.hbmColor);
  BITMAP mask_size{};
  if (GetObject(mask.get(), sizeof mask_size, &mask_size) == 0) CannotRead("GetObject");
  // A monochrome cursor's mask holds its AND rows above its XOR rows.
  const int width = mask_size.bmWidth;
  const int height = colour ? mask_size.bmHeight : mask_size.bmHeight / 2;
  if (width <= 0 || height <= 0) return std::nullopt;

  // Drawn over black and over white, each pixel tells its own alpha: how
  // much of the background still shows through. A pixel that inverts the
  // screen comes out opaque.
  const std::vector<std::uint32_t> on_black = DrawnOver(cursor.hCursor, width, height, BLACKNESS);
  const std::vector<std::uint32_t> on_white = DrawnOver(cursor.hCursor, width, height, WHITENESS);
  PointerImage image{
      .place = {cursor.ptScreenPos.x - static_cast<int>(icon.xHotspot),
                cursor.ptScreenPos.y - static_cast<int>(icon.yHotspot), width, height},
      .pixels = std::vector<std::uint32_t>(on_black.size()),
  };
  for (std::size_t i = 0; i < on_black.size(); ++i) {
    int shown_through = 0;
    for (const unsigned shift : {0U, 8U, 16U}) {
      shown_through += static_cast<int>((on_white[i] >> shift) & 0xFFU) -
                       static_cast<int>((on_black[i] >> shift) & 0xFFU);
    }
    const int alpha = std::clamp(255 - shown_through / 3, 0, 255);
    std::uint32_t pixel = static_cast<std::uint32_t>(alpha) << 24U;
    for (const unsigned shift : {0U, 8U, 16U}) {
      const int channel = static_cast<int>((on_black[i] >> shift) & 0xFFU);
      pixel |= static_cast<std::uint32_t>(std::min(channel, alpha)) << shift;
    }
    image.pixels[i] = pixel;
  }
  return image;
}

}  // namespace trevask
