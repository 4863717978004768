#include "platform/win32/display_monitors.h"

#include <exception>
#include <utility>

#include "interfaces/errors.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

// The callback runs inside user32's frames, so nothing may be thrown through
// it: a failure is carried out and raised once the enumeration has returned.
struct MonitorHandles {
  std::vector<HMONITOR> handles;
  std::exception_ptr failure;
};

BOOL CALLBACK AddMonitorHandle(HMONITOR monitor, HDC /*dc*/, LPRECT /*rect*/, LPARAM data) {
  // The pointer given to EnumDisplayMonitors comes back as an LPARAM.
  auto* found = reinterpret_cast<MonitorHandles*>(data);  // NOLINT(performance-no-int-to-ptr)
  try {
    found->handles.push_back(monitor);
    return TRUE;
  } catch (...) {
    found->failure = std::current_exception();
    return FALSE;
  }
}

}  // namespace

std::vector<HMONITOR> ListMonitorHandles() {
  MonitorHandles found;
  const BOOL listed =
      EnumDisplayMonitors(nullptr, nullptr, AddMonitorHandle, reinterpret_cast<LPARAM>(&found));
  if (found.failure) std::rethrow_exception(found.failure);
  if (!listed) {
    const std::string why = WindowsErrorMessage(GetLastError());
    throw EScreenUnavailable("Cannot list the monitors" + (why.empty() ? "" : ": " + why));
  }
  return std::move(found.handles);
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  const int wide_length = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string converted(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), wide_length, converted.data(), length, nullptr,
                      nullptr);
  return converted;
}

}  // namespace trevask
