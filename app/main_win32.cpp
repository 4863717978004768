// The program's entry on Windows: a console program that never shows a
// window or a dialogue, not even for a fault.
#include <windows.h>

#include "app/last_chance.h"
#include "app/win32_platform.h"

int main() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  trevask::Win32Platform platform;
  ExitProcess(static_cast<UINT>(trevask::RunWithLastChanceHandler(platform)));
}
