/*
 * Answers the program's questions to Windows about arguments, time and code addresses, and makes
 * its screen, bitmap and JPEG objects, each newly allocated and owned by the caller.
 */
#include "platform/win32/win32_platform.h"

#include <windows.h>

#include "cli/command_line.h"
#include "encode/libjpeg_image.h"
#include "platform/win32/win32_screen.h"

namespace trevask {
namespace {

// In a double-byte ANSI code page such as 932, a character's second byte can equal the backslash,
// so path code must know which bytes lead a pair.
bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace

std::vector<std::string> Win32Platform::ReadArguments() {
  return ArgumentsFromCommandLine(GetCommandLineA());
}

LocalTime Win32Platform::GetLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {.year = now.wYear,
          .month = now.wMonth,
          .day = now.wDay,
          .hour = now.wHour,
          .minute = now.wMinute};
}

PathRules Win32Platform::FileNameRules() const {
  return {.slash_ends_walk = false, .is_lead_byte = IsAnsiLeadByte};
}

std::unique_ptr<CaptureBitmap> Win32Platform::CreateCaptureBitmap() {
  return std::make_unique<Win32CaptureBitmap>();
}

std::unique_ptr<JpegImage> Win32Platform::CreateJpegImage() {
  return std::make_unique<LibjpegImage>(files_);
}

std::unique_ptr<ScreenDC> Win32Platform::GetScreenDC() { return std::make_unique<Win32ScreenDC>(); }

// Names the module holding the address and the offset from its base: 0x401234 in a module loaded
// at 0x400000 gives 0x1234. A null address gives the executable's name and offset 0.
CodeLocation Win32Platform::LocateCode(const void* address) {
  HMODULE module = nullptr;
  // The module's reference count is left alone, so nothing has to be freed here. An address in no
  // module falls back to the executable.
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    module = GetModuleHandleA(nullptr);
  }
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  std::string name(path, length);
  const std::size_t separator = name.find_last_of("\\/:");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  CodeLocation where{name, 0};
  if (address != nullptr) {
    where.offset =
        reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  }
  return where;
}

}  // namespace trevask
