/*
 * Turns what RandR and Xinerama say of an X screen into rectangles that lie within the root
 * window. The list of monitors and the primary's rectangle are worked out separately. For the
 * list, each source hands its monitors to a callback that clips them and gathers them into a
 * vector, and one of the two vectors is then chosen. Protocol errors are not passed on: a missing
 * reply counts as nothing found, and both answers fall back to the whole root window.
 */
#include "platform/xcb/xcb_monitors.h"

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/xcb/xcb_handles.h"

namespace trevask {
namespace {

// Takes a monitor as the server names and places it.
using AddMonitor = std::function<void(std::string name, MonitorRect rect, bool primary)>;

// Gives `add` each of RandR 1.5's active monitors, with its name; nothing
// where the server has no RandR 1.5.
void ListRandrMonitors(xcb_connection_t* connection, xcb_window_t root, const AddMonitor& add) {
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr == nullptr || !randr->present) return;
  const XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
      connection, xcb_randr_query_version(connection, 1, 5), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return;
  const XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
      connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
  if (!reply) return;
  // Every name is asked for before the first answer is read.
  std::vector<std::pair<xcb_randr_monitor_info_t, xcb_get_atom_name_cookie_t>> found;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    found.emplace_back(*it.data, xcb_get_atom_name(connection, it.data->name));
  }
  // Names come as atoms, each needing an answer of its own; with all the requests already sent,
  // the wait is about one round trip instead of one per monitor.
  for (const auto& [info, cookie] : found) {
    const XcbReply<xcb_get_atom_name_reply_t> name(
        xcb_get_atom_name_reply(connection, cookie, nullptr));
    // The name in the reply has no terminating zero, so its length goes with it. A name that
    // cannot be had leaves the monitor listed with an empty one.
    add(name ? std::string(xcb_get_atom_name_name(name.get()),
                           static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())))
             : std::string(),
        {info.x, info.y, info.width, info.height}, info.primary != 0);
  }
}

// Gives `add` each of Xinerama's screens, which have no names of their own;
// nothing where Xinerama is not active.
void ListXineramaScreens(xcb_connection_t* connection, const AddMonitor& add) {
  const xcb_query_extension_reply_t* xinerama =
      xcb_get_extension_data(connection, &xcb_xinerama_id);
  if (xinerama == nullptr || !xinerama->present) return;
  const XcbReply<xcb_xinerama_is_active_reply_t> active(
      xcb_xinerama_is_active_reply(connection, xcb_xinerama_is_active(connection), nullptr));
  if (!active || active->state == 0) return;
  const XcbReply<xcb_xinerama_query_screens_reply_t> screens(xcb_xinerama_query_screens_reply(
      connection, xcb_xinerama_query_screens(connection), nullptr));
  if (!screens) return;
  const xcb_xinerama_screen_info_t* info = xcb_xinerama_query_screens_screen_info(screens.get());
  const int count = xcb_xinerama_query_screens_screen_info_length(screens.get());
  for (int i = 0; i < count; ++i) {
    // Numbered before the callback clips: if screen 1 of three lies wholly off the root, the names
    // left are XINERAMA-0 and XINERAMA-2.
    add("XINERAMA-" + std::to_string(i),
        {info[i].x_org, info[i].y_org, info[i].width, info[i].height}, false);
  }
}

}  // namespace

// The right and bottom edges are fixed before the left and top move, so a cut on the left also
// shortens the width: x -100 and width 1920 on a root 1920 wide give right 1820, then x 0 and
// width 1820. A rectangle wholly outside ends with zero width or height, never a negative one.
MonitorRect ClipToRoot(MonitorRect rect, const xcb_screen_t& screen) {
  const int right = std::min(rect.x + rect.width, int{screen.width_in_pixels});
  const int bottom = std::min(rect.y + rect.height, int{screen.height_in_pixels});
  rect.x = std::max(rect.x, 0);
  rect.y = std::max(rect.y, 0);
  rect.width = std::max(right - rect.x, 0);
  rect.height = std::max(bottom - rect.y, 0);
  return rect;
}

std::vector<MonitorInfo> ListScreenMonitors(xcb_connection_t* connection,
                                            const xcb_screen_t& screen) {
  // Makes a callback that fills the given vector. It holds the vector and the screen by reference,
  // so it must not be used after either is gone.
  const auto lister = [&screen](std::vector<MonitorInfo>& monitors) {
    return [&screen, &monitors](std::string name, MonitorRect rect, bool primary) {
      rect = ClipToRoot(rect, screen);
      if (rect.width <= 0 || rect.height <= 0) return;  // no picture of it
      monitors.push_back({.name = std::move(name),
                          .place = rect,
                          .picture_width = rect.width,
                          .picture_height = rect.height,
                          .primary = primary});
    };
  };
  std::vector<MonitorInfo> randr;
  ListRandrMonitors(connection, screen.root, lister(randr));
  std::vector<MonitorInfo> xinerama;
  // Xinerama is asked even when RandR listed monitors, since the choice below compares how much
  // each covers.
  ListXineramaScreens(connection, lister(xinerama));
  // Where the two cover as much, RandR's, which has names and a primary.
  std::vector<MonitorInfo> monitors =
      CoveredPixels(xinerama) > CoveredPixels(randr) ? std::move(xinerama) : std::move(randr);
  if (monitors.empty()) {
    lister(monitors)("screen", {0, 0, screen.width_in_pixels, screen.height_in_pixels}, true);
  }
  return monitors;
}

MonitorRect PrimaryMonitorRect(xcb_connection_t* connection, const xcb_screen_t& screen) {
  const MonitorRect whole{0, 0, screen.width_in_pixels, screen.height_in_pixels};
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr == nullptr || !randr->present) return whole;

  const XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
      connection, xcb_randr_query_version(connection, 1, 5), nullptr));
  if (!version) return whole;
  const std::uint32_t major = version->major_version;
  const std::uint32_t minor = version->minor_version;

  if (major > 1 || minor >= 5) {
    const XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, screen.root, 1), nullptr));
    if (monitors) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        if (it.data->primary != 0) {
          // Clipped just as the list's entries are, which lets XcbScreen::QueryMonitors find this
          // rectangle among them by equality. One wholly off the root comes back empty rather than
          // being replaced by the whole.
          return ClipToRoot({it.data->x, it.data->y, it.data->width, it.data->height}, screen);
        }
      }
    }
  }

  // Not an else: a 1.5 server that marks no monitor primary, or gives no answer to GetMonitors, is
  // asked for its primary output too.
  if (major > 1 || minor >= 3) {
    const XcbReply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(
        connection, xcb_randr_get_output_primary(connection, screen.root), nullptr));
    if (!primary || primary->output == XCB_NONE) return whole;
    const XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, primary->output, XCB_CURRENT_TIME),
        nullptr));
    // An output without a CRTC is showing nothing, so it has no place on the root.
    if (!output || output->crtc == XCB_NONE) return whole;
    const XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, output->crtc, XCB_CURRENT_TIME), nullptr));
    if (crtc && crtc->width > 0 && crtc->height > 0) {
      return ClipToRoot({crtc->x, crtc->y, crtc->width, crtc->height}, screen);
    }
  }
  return whole;
}

}  // namespace trevask
