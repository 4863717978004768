#include "platform/win32/win32_console.h"

#include <windows.h>

#include <algorithm>

#include "interfaces/errors.h"
#include "platform/win32/windows_error.h"

namespace trevask {

void Win32Console::Write(std::string_view bytes) {
  HANDLE output = GetStdHandle(which_);
  if (output == INVALID_HANDLE_VALUE || output == nullptr) {
    throw EInOutError(which_ == STD_ERROR_HANDLE ? "There is no standard error"
                                                 : "There is no standard output");
  }
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), chunk, &written, nullptr) || written == 0) {
      throw EInOutError(WindowsErrorMessage(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace trevask
