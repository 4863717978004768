// pattern_window.exe READY-FILE STOP-FILE [X Y WIDTH HEIGHT TITLE]
// Covers the primary screen with a topmost popup window painted with the test
// pattern; given a place and a title, a window of its own there instead,
// painted with the pattern of its size and brought to the foreground, with
// the pointer 20 pixels into it both ways, showing the arrow. Once
// it reads the pattern back from the screen itself, it creates READY-FILE;
// it exits when STOP-FILE appears (or after a minute). Its own window
// minimises itself when STOP-FILE.minimise appears, and says so with
// READY-FILE.minimised once it is.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_pattern.h"

namespace {

using trevask::testing::MakeTestPattern;
using trevask::testing::TestPicture;

int g_x = 0;
int g_y = 0;
int g_width = 0;
int g_height = 0;
std::vector<std::uint8_t> g_pixels;  // 32-bit blue, green, red, 0; top row first

BITMAPINFO TopDown32(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    BITMAPINFO info = TopDown32(g_width, g_height);
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(g_width), static_cast<DWORD>(g_height), 0, 0, 0,
                      static_cast<UINT>(g_height), g_pixels.data(), &info, DIB_RGB_COLORS);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

bool ScreenShowsPattern() {
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = TopDown32(g_width, g_height);
  void* bits = nullptr;
  const HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, section);
  BitBlt(memory, 0, 0, g_width, g_height, screen, g_x, g_y, SRCCOPY);
  GdiFlush();
  const auto* got = static_cast<const std::uint8_t*>(bits);
  bool same = true;
  for (std::size_t i = 0; i < g_pixels.size() && same; i += 4) {
    same = got[i] == g_pixels[i] && got[i + 1] == g_pixels[i + 1] && got[i + 2] == g_pixels[i + 2];
  }
  SelectObject(memory, old);
  DeleteObject(section);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return same;
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 8) return 100;
  SetProcessDPIAware();
  const bool own_window = argc == 8;
  g_width = GetSystemMetrics(SM_CXSCREEN);
  g_height = GetSystemMetrics(SM_CYSCREEN);
  if (own_window) {
    g_x = std::atoi(argv[3]);
    g_y = std::atoi(argv[4]);
    g_width = std::atoi(argv[5]);
    g_height = std::atoi(argv[6]);
  }
  const TestPicture pattern = MakeTestPattern(g_width, g_height);
  for (const auto& pixel : pattern.pixels) {
    g_pixels.insert(g_pixels.end(), {pixel.blue, pixel.green, pixel.red, 0});
  }

  WNDCLASSA window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "TrevaskTestPattern";
  // Its own window shows the arrow, with the pointer over it.
  if (own_window) window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  RegisterClassA(&window_class);
  const HWND window =
      CreateWindowExA(own_window ? 0 : WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "TrevaskTestPattern",
                      own_window ? argv[7] : "", WS_POPUP | WS_VISIBLE, g_x, g_y, g_width, g_height,
                      nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 101;
  if (own_window) {
    SetForegroundWindow(window);
    SetCursorPos(g_x + 20, g_y + 20);
  }

  const std::string minimise = std::string(argv[2]) + ".minimise";
  const std::string minimised = std::string(argv[1]) + ".minimised";
  bool ready = false;
  for (int tick = 0; tick < 1200 && !Exists(argv[2]); ++tick) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (!ready && ScreenShowsPattern()) {
      const HANDLE file = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      CloseHandle(file);
      ready = true;
    }
    if (own_window && ready && Exists(minimise.c_str()) && !Exists(minimised.c_str())) {
      ShowWindow(window, SW_MINIMIZE);
      if (IsIconic(window)) {
        CloseHandle(CreateFileA(minimised.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      }
    }
    Sleep(50);
  }
  return ready ? 0 : 1;
}
