/*
 * Answers the run's requests on Windows, mostly by handing them to free functions of the Win32
 * back-end.
 */
#include "app/win32_platform.h"

#include <windows.h>

#include "cli/command_line.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_screen.h"

namespace trevask {

std::vector<std::string> Win32Platform::ReadArguments() {
  return ArgumentsFromCommandLine(ReadCommandLine());
}

LocalTime Win32Platform::GetLocalTime() { return ReadLocalTime(); }

void Win32Platform::Wait(std::chrono::milliseconds delay) {
  // Sleep counts in milliseconds, as `delay` does, so nothing is scaled.
  Sleep(static_cast<DWORD>(delay.count()));
}

PathRules Win32Platform::FileNameRules() const {
  return {.slash_ends_walk = false, .is_lead_byte = IsAnsiLeadByte};
}

std::unique_ptr<ScreenDC> Win32Platform::GetScreenDC() { return std::make_unique<Win32Screen>(); }

// The qualifier is needed: a plain LocateCode would find this member and call itself without end.
CodeLocation Win32Platform::LocateCode(const void* address) { return trevask::LocateCode(address); }

int Win32Platform::UsableProcessors() const { return trevask::UsableProcessors(); }

}  // namespace trevask
