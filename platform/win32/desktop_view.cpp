#include "platform/win32/desktop_view.h"

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace trevask {
namespace {

struct CloseDesktopHandle {
  void operator()(HDESK desktop) const { CloseDesktop(desktop); }
};
using DesktopHandle = std::unique_ptr<std::remove_pointer_t<HDESK>, CloseDesktopHandle>;

// The object's name; empty when the system does not give it.
std::wstring ObjectName(HANDLE object) {
  DWORD needed = 0;
  GetUserObjectInformationW(object, UOI_NAME, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<wchar_t> name(needed / sizeof(wchar_t) + 1, L'\0');
  if (!GetUserObjectInformationW(object, UOI_NAME, name.data(),
                                 static_cast<DWORD>(name.size() * sizeof(wchar_t)), &needed)) {
    return {};
  }
  return name.data();
}

// As the system documents it: SM_REMOTESESSION, which takes a remote
// session with RemoteFX vGPU for a local one, and so also any session other
// than the console's, where GlassSessionId names that one.
bool InRemoteSession() {
  if (GetSystemMetrics(SM_REMOTESESSION) != 0) return true;
  DWORD console = 0;
  DWORD size = sizeof console;
  DWORD session = 0;
  return RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server",
                      L"GlassSessionId", RRF_RT_REG_DWORD, nullptr, &console,
                      &size) == ERROR_SUCCESS &&
         ProcessIdToSessionId(GetCurrentProcessId(), &session) && session != console;
}

}  // namespace

DesktopView ReadDesktopView() {
  DesktopView view;
  USEROBJECTFLAGS flags{};
  HWINSTA station = GetProcessWindowStation();  // not to be closed
  view.station_visible =
      station != nullptr &&
      GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
      (flags.dwFlags & WSF_VISIBLE) != 0;
  // The thread's desktop is not to be closed either; the input desktop is
  // opened for nothing more than its name.
  view.thread_desktop = ObjectName(GetThreadDesktop(GetCurrentThreadId()));
  const DesktopHandle input(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS));
  if (input) view.input_desktop = ObjectName(input.get());
  view.remote_session = InRemoteSession();
  return view;
}

}  // namespace trevask
