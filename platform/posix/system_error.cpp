#include "platform/posix/system_error.h"

#include <cstring>

namespace trevask {

std::string SystemErrorMessage(int error_number) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static string instead of filling buffer.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace trevask
