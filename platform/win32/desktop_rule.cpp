#include "platform/win32/desktop_rule.h"

#include <algorithm>
#include <cwctype>

namespace trevask {
namespace {

// Window station and desktop names, like all names of the Windows object
// manager, are the same whatever their case.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
  });
}

}  // namespace

std::string WhyNoDesktop(const DesktopView& view) {
  if (!view.station_visible) {
    return "the window station is not interactive (a service, or a task set to run whether the "
           "user is logged on or not): there is no desktop to see";
  }
  if (!view.input_desktop) {
    return "no desktop receives input (a disconnected session, or a locked workstation)";
  }
  if (!view.input_desktop->empty() && !SameName(*view.input_desktop, view.thread_desktop)) {
    return "the desktop on the screen is not this program's (the workstation is locked, or a "
           "secure prompt is showing)";
  }
  return {};
}

}  // namespace trevask
