/*
 * Looks up the system's text for an error code and trims its end.
 */
#include "platform/win32/windows_error.h"

namespace trevask {

std::string WindowsErrorMessage(DWORD error) {
  char buffer[512] = {};
  // Inserts such as %1 stay as written, since no arguments are passed to fill them.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, buffer, sizeof buffer, nullptr);
  std::string message(buffer, length);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace trevask
