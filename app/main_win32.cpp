// The program's entry on Windows, for Trevask.exe (the console subsystem: a
// prompt waits for it) and Trevaskw.exe (the Windows subsystem: never a
// console of its own). Neither ever shows a window or a dialogue, not even
// for a fault.
#include <windows.h>

#include "app/last_chance.h"
#include "app/win32_platform.h"
#include "platform/win32/win32_console.h"

int main() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#ifdef TREVASK_WINDOWS_SUBSYSTEM
  trevask::UseParentConsoleWhereNoHandle();
#endif
  trevask::Win32Platform platform;
  ExitProcess(static_cast<UINT>(trevask::RunWithLastChanceHandler(platform)));
}
