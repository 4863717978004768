/*
 * Loops over WriteFile until the span is empty, raising on failure.
 */
#include "platform/win32/file_handle.h"

#include <algorithm>

#include "interfaces/errors.h"
#include "platform/win32/windows_error.h"

namespace trevask {

void WriteAll(HANDLE file, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // WriteFile counts in a DWORD, and 1U << 30 fits one.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
      throw EWriteError(WindowsErrorMessage(GetLastError()));
    }
    // Without this, a write that stores nothing would repeat forever.
    if (written == 0) throw EWriteError("Stream write error");
    data = data.subspan(written);
  }
}

}  // namespace trevask
