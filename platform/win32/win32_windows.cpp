/*
 * Turns window handles into descriptions, either for every window EnumWindows reports or for one
 * the user names. Both paths pass a handle through NotShown and then Describe, so they agree on
 * what counts as shown and on how a window is described. The id IdText writes is one ParseId reads
 * back, which lets a listed id be used for a later lookup.
 */
#include "platform/win32/win32_windows.h"

// clang-format off
#include <windows.h>
#include <dwmapi.h>
// clang-format on

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "interfaces/errors.h"

namespace trevask {
namespace {

std::string IdText(HWND window) {
  // Sixteen hexadecimal digits hold a 64-bit handle, so to_chars cannot run out of room; it writes
  // no terminator, hence the string built from both ends.
  char digits[16];
  const auto value = reinterpret_cast<std::uintptr_t>(window);
  auto* const end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  return "0x" + std::string(std::begin(digits), end);
}

std::optional<HWND> ParseId(std::string_view text) {
  // from_chars does not accept a prefix in base 16. A bare "0x" becomes empty here and is refused
  // below.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uintptr_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be digits: "1a0z" parses as 1a0 but stops at the z, so it is refused. Zero
  // would be a null handle.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  // A handle is a number to the user, and the system's own type.
  return reinterpret_cast<HWND>(value);  // NOLINT(performance-no-int-to-ptr)
}

bool Cloaked(HWND window) {
  DWORD cloaked = 0;
  // When DWM cannot answer, the window counts as not cloaked.
  return SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) &&
         cloaked != 0;
}

// Why `window` is not shown now, or nothing when it is.
std::optional<std::string> NotShown(HWND window) {
  if (!IsWindowVisible(window)) return "is hidden";
  if (IsIconic(window)) return "is minimised";
  if (Cloaked(window)) return "is cloaked (on another virtual desktop, or kept from view)";
  return std::nullopt;
}

WindowInfo Describe(HWND window) {
  RECT bounds{};
  if (FAILED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof bounds)) ||
      bounds.right <= bounds.left || bounds.bottom <= bounds.top) {
    GetWindowRect(window, &bounds);
  }
  // The extra character is for the terminator GetWindowTextA writes. The length asked for
  // beforehand may exceed what is copied, so the string is then cut to the count returned.
  std::string title(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  title.resize(static_cast<std::size_t>(
      GetWindowTextA(window, title.data(), static_cast<int>(title.size()))));
  return {
      .id = IdText(window),
      .place = {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top},
      .title = std::move(title)};
}

BOOL CALLBACK AddWindow(HWND window, LPARAM data) {
  // The pointer given to EnumWindows comes back as an LPARAM.
  auto* windows =
      reinterpret_cast<std::vector<WindowInfo>*>(data);  // NOLINT(performance-no-int-to-ptr)
  try {
    if (!NotShown(window)) windows->push_back(Describe(window));
    return TRUE;
  } catch (...) {
    // No exception may cross the system's frames: the listing fails instead.
    return FALSE;
  }
}

}  // namespace

std::vector<WindowInfo> ListDesktopWindows() {
  std::vector<WindowInfo> windows;
  // A FALSE from AddWindow makes EnumWindows fail too, so an exception swallowed there surfaces
  // here and the partial list is dropped.
  if (!EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&windows))) {
    throw EScreenUnavailable("Windows did not list its windows");
  }
  return windows;
}

WindowInfo FindDesktopWindow(const std::string& which) {
  HWND window = nullptr;
  if (which == "active") {
    window = GetForegroundWindow();
    if (window == nullptr) throw EScreenUnavailable("No window has the keyboard focus");
  } else if (const std::optional<HWND> id = ParseId(which)) {
    window = *id;
    if (!IsWindow(window)) throw EScreenUnavailable("There is no window " + IdText(window));
  } else {
    throw EScreenUnavailable("\"" + which +
                             "\" is not a window handle: handles are hexadecimal, such as "
                             "0x1a0b2c, as trevask -windows lists them");
  }
  // Done before the check below, so that a child is judged by the state of its top-level window;
  // without an ancestor the handle is kept.
  if (HWND top = GetAncestor(window, GA_ROOT); top != nullptr) window = top;
  if (const std::optional<std::string> why = NotShown(window)) {
    throw EScreenUnavailable("The window " + IdText(window) + " " + *why);
  }
  return Describe(window);
}

}  // namespace trevask
