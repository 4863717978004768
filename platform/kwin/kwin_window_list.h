// KWin's windows, as a script run inside KWin lists them. KWin tells no
// other program which windows it has, but its scripting interface
// (org.kde.kwin.Scripting on /Scripting) runs a JavaScript file inside
// KWin, with KWin's own view of its windows, and such a script may call a
// program back on the session bus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interfaces/monitors.h"
#include "platform/dbus/session_bus.h"
#include "platform/posix/deadline.h"

namespace trevask {

// Where the script calls back: the object the program serves on its own
// connection while the script runs, with the methods Windows(s list) and
// Failed(s cause).
inline constexpr const char* kKwinWindowListPath = "/org/trevask/WindowList";
inline constexpr const char* kKwinWindowListInterface = "org.trevask.WindowList";

struct KwinListedWindow {
  std::string id;     // KWin's internalId, "{0d5c...}", as ScreenShot2 takes it
  DesktopRect place;  // its frame, decoration in, in the desktop's logical pixels
  std::string caption;
};

// Whether `name` is a unique connection name as the bus gives them
// (":1.42"): a colon, then two or more elements of ASCII letters, digits,
// '_' and '-' between dots, 255 characters at most.
bool IsUniqueBusName(std::string_view name);

// The script's text, which is the same for every run but for the
// connection it answers, `answer_to`. Raises EScreenUnavailable for a name
// that is not a unique connection name: nothing else may go into code that
// the compositor runs.
std::string KwinWindowListScript(std::string_view answer_to);

// The windows of the list the script sends, in its order: a line a window,
// each of six fields split by tabs: the id, the frame's x, y, width and
// height as JavaScript writes numbers, and the caption, whose backslashes
// and line breaks come as \\ and \n. Raises EScreenUnavailable, naming the
// line, for anything else.
std::vector<KwinListedWindow> ReadKwinWindowList(std::string_view answer);

// The windows KWin shows a person now (normal windows and dialogs, not
// minimised, on the current virtual desktop and activity), bottom of the
// stack first, as the script lists them. The script's file is made in
// `folder`, which must be this user's alone (a runtime folder), and is
// removed once the script has run, or the listing has failed; the script is
// unloaded again. Raises EScreenUnavailable when the folder is not private
// or cannot be written, when KWin has no scripting interface or refuses or
// fails the script, when the script reports a failure or sends a list
// ReadKwinWindowList does not read, or when its answer has not come by
// `deadline`.
std::vector<KwinListedWindow> ListKwinWindows(const SessionBus& bus, const std::string& folder,
                                              Deadline deadline);

}  // namespace trevask
