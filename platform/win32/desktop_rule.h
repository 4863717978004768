// Whether a run can see the desktop it would copy, decided from what the
// system says of it. Scheduled tasks and services run where no desktop can
// be seen, and there GDI gives a blank picture without a word: such a run
// must fail instead. Kept apart from the calls that ask the system, so that
// the rule can be tried with any answers.
#pragma once

#include <optional>
#include <string>

namespace trevask {

// What the system says of the process's window station, the thread's
// desktop and the session they belong to.
struct DesktopView {
  // The window station's UOI_FLAGS has WSF_VISIBLE: it shows on a screen
  // (only the interactive WinSta0 does; a service's, or a task's run
  // whether the user is logged on or not, does not).
  bool station_visible = false;
  // The name of the desktop that receives the user's input, as
  // OpenInputDesktop gives it; none when it cannot be opened (a
  // disconnected remote session has none for the program); empty when it
  // opens but has no name (Wine 10 gives such a desktop once its desktop
  // process has started again).
  std::optional<std::wstring> input_desktop;
  // The name of the thread's own desktop (GetThreadDesktop).
  std::wstring thread_desktop;
  // The session is a Remote Desktop client's, not the console's, whose
  // desktop is drawn only while the client's window shows it.
  bool remote_session = false;
};

// Why the desktop cannot be seen, in a sentence; empty when it can. Only
// what shows another desktop is refused: an input desktop that cannot be
// opened, or one whose name is not the thread's. One that opens but has no
// name is taken as the thread's own, as a locked workstation or a secure
// prompt always gives a named desktop, or none.
std::string WhyNoDesktop(const DesktopView& view);

}  // namespace trevask
