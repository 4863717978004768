// A picture of the whole desktop through the desktop portal's Screenshot.
#pragma once

#include <string>

#include "platform/dbus/session_bus.h"
#include "platform/posix/deadline.h"

namespace trevask {

// Asks org.freedesktop.portal.Screenshot for a picture, without a dialogue
// (not interactive, not modal), as its documentation prescribes: the
// Response on the request path made from this connection's name and a
// handle_token of Trevask's own is subscribed to before the call, and the
// connection stays open until it arrives. The call must be answered by
// `call_deadline` and the Response must come by `answer_deadline` (a person
// may first have to allow screenshots); past it the request is closed.
// Returns the picture's URI. Raises EScreenUnavailable when the bus has no
// portal or the portal no Screenshot, the call fails, the Response does not
// come in time or is not 0 (1: cancelled or refused; 2: failed), or it
// carries no URI.
std::string TakePortalScreenshot(const SessionBus& bus, Deadline call_deadline,
                                 Deadline answer_deadline);

// The object path of the portal's request that `token` names for the
// connection `unique_name` (":1.42" and "t" give
// /org/freedesktop/portal/desktop/request/1_42/t).
std::string PortalRequestPath(const std::string& unique_name, const std::string& token);

}  // namespace trevask
