// Owning handles for GDI objects.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace trevask {

// The null window matches a DC got with GetDC(nullptr), which is given back rather than deleted.
struct ReleaseScreenDC {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
struct DeleteMemoryDC {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
// DeleteObject fails on a bitmap still selected into a DC, so a Selection must be undone before
// its bitmap's handle goes.
struct DeleteGdiObject {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};

using ScreenDCHandle = std::unique_ptr<std::remove_pointer_t<HDC>, ReleaseScreenDC>;
using MemoryDCHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DeleteMemoryDC>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteGdiObject>;

// Selects an object into a device context and puts back what it replaced.
class Selection {
 public:
  Selection() = default;
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), replaced_(SelectObject(dc, object)) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection() { Undo(); }
  void Undo() {
    if (dc_ != nullptr) SelectObject(dc_, replaced_);
    // Cleared so that the destructor, or a second call, selects nothing again.
    dc_ = nullptr;
  }

 private:
  // Not owned; it must outlive the selection.
  HDC dc_ = nullptr;
  HGDIOBJ replaced_ = nullptr;
};

}  // namespace trevask
