#include "platform/win32/win32_console.h"

#include <windows.h>

#include <algorithm>

#include "interfaces/errors.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

constexpr DWORD kOutputs[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

bool HasNoHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

void Win32Console::Write(std::string_view bytes) {
  if (HasNoHandle(which_)) {
    throw EInOutError(which_ == STD_ERROR_HANDLE ? "There is no standard error"
                                                 : "There is no standard output");
  }
  HANDLE output = GetStdHandle(which_);
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), chunk, &written, nullptr) || written == 0) {
      throw EInOutError(WindowsErrorMessage(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
}

void UseParentConsoleWhereNoHandle() {
  if (!HasNoHandle(STD_OUTPUT_HANDLE) && !HasNoHandle(STD_ERROR_HANDLE)) return;
  // A process already attached to a console (Wine attaches one of the
  // Windows subsystem to its parent's) is refused with ERROR_ACCESS_DENIED,
  // and uses that console.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  // Attaching may already have set the handles that were missing; the rest
  // are opened on the console here. The process ends with them open.
  for (const DWORD which : kOutputs) {
    if (!HasNoHandle(which)) continue;
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) SetStdHandle(which, console);
  }
}

}  // namespace trevask
