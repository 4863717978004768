// unfinished_replacement.exe TARGET READY STOP
// Makes the new file that is to replace TARGET (a full path, "\\?\" form)
// and writes a picture into it, as a save does, then creates READY and
// waits, never putting it in place, until STOP exists or it is killed.
// Exit status 0 when stopped, 1 when the new file could not be made or
// written.
#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/win32/replacement_file.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  try {
    trevask::ReplacementFile file;
    if (!file.Create(argv[1])) return 1;
    const std::vector<std::uint8_t> picture = {0xFF, 0xD8, 'n', 'e', 'w', 0xFF, 0xD9};
    file.Write(picture);
    CloseHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    const ULONGLONG started = GetTickCount64();
    while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount64() - started < 180000) {
      Sleep(20);
    }
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}
