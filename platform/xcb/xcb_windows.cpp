/*
 * Finds windows by list, by id or by being active, and works out the rectangle each takes up on
 * the root. Listing and finding both go through Describe(), which adds an id and a title to what
 * Stand() measures; StandOfWindow() gives that measurement alone. Stand() checks that the window
 * is viewable, climbs to the root's child that holds it, measures its outer edges and trims a
 * shadow the window declares. The answers come from separate requests, so a window can vanish
 * between them. The helpers then return nothing: a listing drops the window, while a search for
 * one raises.
 */
#include "platform/xcb/xcb_windows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "interfaces/errors.h"
#include "platform/xcb/xcb_handles.h"

namespace trevask {
namespace {

// With only_if_exists the server creates no atom. XCB_ATOM_NONE therefore means that no window can
// carry a property of that name; a failed request gives the same answer.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  const XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, /*only_if_exists=*/1,
                                            static_cast<std::uint16_t>(name.size()), name.data()),
                            nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The value of `window`'s property `name` of `type`, in `format`-bit items;
// nothing where it has none (or no such window).
XcbReply<xcb_get_property_reply_t> Property(xcb_connection_t* connection, xcb_window_t window,
                                            std::string_view name, xcb_atom_t type,
                                            std::uint8_t format) {
  const xcb_atom_t atom = Atom(connection, name);
  if (atom == XCB_ATOM_NONE) return nullptr;
  // The longest value read: a title or a list of windows far beyond any
  // real desktop's.
  constexpr std::uint32_t kLongest = 1U << 16U;
  // The length is counted in 32-bit units, so at most 65536 * 4 = 262144 bytes are read, and a
  // longer value is cut there. The 0 after the connection keeps the property from being deleted by
  // the read.
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, atom, type, 0, kLongest), nullptr));
  // When the stored type differs from the one asked for, the server still replies, with the actual
  // type and no value, so a reply alone does not prove a match. A missing property comes back with
  // type None.
  if (!reply || reply->type != type || reply->format != format) return nullptr;
  return reply;
}

// A property of 32-bit items; nothing where the window has none.
std::optional<std::vector<std::uint32_t>> Cardinals(xcb_connection_t* connection,
                                                    xcb_window_t window, std::string_view name,
                                                    xcb_atom_t type) {
  const XcbReply<xcb_get_property_reply_t> reply = Property(connection, window, name, type, 32);
  if (!reply) return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: 12 bytes make 3 items. A property that exists but is empty gives an
  // empty vector, not nullopt, and ActiveWindow() and ListScreenWindows() depend on that
  // difference.
  return std::vector<std::uint32_t>(values,
                                    values + xcb_get_property_value_length(reply.get()) / 4);
}

// Prefers the UTF-8 name, even when it is empty, and falls back to WM_NAME only when that property
// is missing or of another type. A WM_NAME whose type is not STRING gives an empty title.
std::string Title(xcb_connection_t* connection, xcb_window_t window) {
  if (const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING"); utf8 != XCB_ATOM_NONE) {
    if (const auto reply = Property(connection, window, "_NET_WM_NAME", utf8, 8)) {
      const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
      // The value has no terminating zero, so the length has to set its end.
      return {text, text + xcb_get_property_value_length(reply.get())};
    }
  }
  const auto reply = Property(connection, window, "WM_NAME", XCB_ATOM_STRING, 8);
  if (!reply) return {};
  // WM_NAME is Latin-1.
  std::string title;
  const auto* text = static_cast<const unsigned char*>(xcb_get_property_value(reply.get()));
  for (int i = 0; i < xcb_get_property_value_length(reply.get()); ++i) {
    if (text[i] < 0x80) {
      title += static_cast<char>(text[i]);
    } else {
      // Latin-1 codes from 0x80 up equal their Unicode code points and take two UTF-8 bytes: 0xE9
      // becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      title += static_cast<char>(0xC0U | (text[i] >> 6U));
      title += static_cast<char>(0x80U | (text[i] & 0x3FU));
    }
  }
  return title;
}

std::string IdText(xcb_window_t window) {
  // Eight hex digits hold any 32-bit id, so to_chars cannot run out of room. It writes no
  // terminator, hence the explicit end.
  char digits[8];
  auto* const end = std::to_chars(std::begin(digits), std::end(digits), window, 16).ptr;
  return "0x" + std::string(std::begin(digits), end);
}

// Reads back what IdText() writes, with the prefix optional: "0x1a00007" and "1a00007" both give
// 27262983.
std::optional<xcb_window_t> ParseId(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // At most eight digits means the value cannot overflow 32 bits; a lone "0x" is empty by now and
  // is refused.
  if (text.empty() || text.size() > 8) return std::nullopt;
  xcb_window_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  // Parsing stops at the first character that is no hex digit, so "12g" ends early and is rejected
  // as a whole.
  if (error != std::errc() || end != text.data() + text.size() || id == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  return id;
}

bool Shown(xcb_connection_t* connection, xcb_window_t window) {
  const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr));
  // Viewable means that the window and all its ancestors are mapped; a window mapped inside an
  // unmapped parent does not count. Neither does one whose attributes can't be read.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The child of the root that holds `window` (itself, if it is one); none
// when the window is not there, or is the root.
std::optional<xcb_window_t> FrameOf(xcb_connection_t* connection, xcb_window_t root,
                                    xcb_window_t window) {
  // A chain of parents deeper than this is no window tree a server builds.
  constexpr int kDeepest = 64;
  // Window managers often put a client inside a frame of their own. For a client in a holder in a
  // frame, the loop asks three times: the first two parents become the next window, and the third
  // answer is the root, so the frame is returned.
  for (int depth = 0; depth < kDeepest && window != root; ++depth) {
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == root) return window;
    window = tree->parent;
  }
  return std::nullopt;
}

// The outer edges of `window`, border included, in the root's pixels, with
// its border's width and its depth; nothing when it is not there.
struct Outline {
  // Read through std::optional, which cppcheck does not follow here.
  // cppcheck-suppress unusedStructMember
  DesktopRect place;
  int border = 0;
  std::uint8_t depth = 0;
};
std::optional<Outline> OutlineOf(xcb_connection_t* connection, xcb_window_t root,
                                 xcb_window_t window) {
  const XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  const XcbReply<xcb_translate_coordinates_reply_t> corner(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
  if (!geometry || !corner) return std::nullopt;
  // With dst_x = 102, a border of 2 and a width of 300, the outline starts at 100 and is 304 wide,
  // as the border is added on both sides.
  const int border = geometry->border_width;
  // The corner given is inside the border.
  return Outline{.place = {corner->dst_x - border, corner->dst_y - border,
                           geometry->width + 2 * border, geometry->height + 2 * border},
                 .border = border,
                 .depth = geometry->depth};
}

// Where `window` stands, as StandOfWindow gives it.
std::optional<WindowStand> Stand(xcb_connection_t* connection, xcb_window_t root,
                                 xcb_window_t window) {
  if (!Shown(connection, window)) return std::nullopt;
  const std::optional<xcb_window_t> frame = FrameOf(connection, root, window);
  if (!frame) return std::nullopt;
  const std::optional<Outline> outline = OutlineOf(connection, root, *frame);
  if (!outline) return std::nullopt;
  WindowStand stand{.frame = *frame,
                    .frame_place = outline->place,
                    .frame_border = outline->border,
                    .frame_depth = outline->depth,
                    .place = outline->place};

  const std::vector<std::uint32_t> shadow =
      Cardinals(connection, window, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL)
          .value_or(std::vector<std::uint32_t>());
  // Covers both a window without the property and one with a malformed value; the frame's outline
  // then stands as the place.
  if (shadow.size() != 4) return stand;
  // A window that draws its own frame and shadow is measured by its own
  // rectangle, whatever frames it.
  const std::optional<Outline> own =
      window == *frame ? outline : OutlineOf(connection, root, window);
  if (!own) return std::nullopt;
  stand.place = own->place;
  // Left, right, top, bottom; a shadow wider than the window is no shadow.
  const auto cut = [](int size, std::uint32_t a, std::uint32_t b) {
    // Added as long long because the values come from the window and may be huge: 0xFFFFFFFF + 1
    // would wrap to 0 in 32 bits and pass. The strict comparison leaves at least one pixel.
    return static_cast<long long>(a) + b < size;
  };
  // Both directions must pass before either is cut, so a bad pair leaves the rectangle whole.
  if (cut(stand.place.width, shadow[0], shadow[1]) &&
      cut(stand.place.height, shadow[2], shadow[3])) {
    // A window at x = 100, 852 wide, with shadows of 26 on the left and right becomes x = 126, 800
    // wide. Only the left and top shadows move the corner.
    stand.place = {stand.place.x + static_cast<int>(shadow[0]),
                   stand.place.y + static_cast<int>(shadow[2]),
                   stand.place.width - static_cast<int>(shadow[0] + shadow[1]),
                   stand.place.height - static_cast<int>(shadow[2] + shadow[3])};
  }
  return stand;
}

// `window` on the screen, as FindScreenWindow describes it, or nothing when
// it is not there or not shown.
std::optional<WindowInfo> Describe(xcb_connection_t* connection, xcb_window_t root,
                                   xcb_window_t window) {
  // The title is asked for only once the window is known to be shown, which spares requests for
  // hidden ones.
  const std::optional<WindowStand> stand = Stand(connection, root, window);
  if (!stand) return std::nullopt;
  return WindowInfo{
      .id = IdText(window), .place = stand->place, .title = Title(connection, window)};
}

// The window manager's word is final where it publishes the property: an empty or null entry
// raises and does not fall back to the focus. The input focus is consulted only when the property
// is absent.
xcb_window_t ActiveWindow(xcb_connection_t* connection, xcb_window_t root) {
  const std::optional<std::vector<std::uint32_t>> active =
      Cardinals(connection, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  if (active) {
    if (active->empty() || active->front() == XCB_WINDOW_NONE) {
      throw EScreenUnavailable("The window manager has no active window");
    }
    return active->front();
  }
  const XcbReply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  if (!focus) throw EScreenUnavailable("The X server did not say which window has the focus");
  // The focus can also be "none" or "pointer root", special values that name no window.
  if (focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == root) {
    throw EScreenUnavailable("No window has the keyboard focus");
  }
  // This may be a window deep inside an application; Stand() later climbs from it to its frame.
  return focus->focus;
}

}  // namespace

std::vector<WindowInfo> ListScreenWindows(xcb_connection_t* connection, xcb_window_t root) {
  std::optional<std::vector<std::uint32_t>> listed =
      Cardinals(connection, root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
  // An empty client list is still an answer; only a missing one leads to the root's own children.
  if (!listed) {
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree) throw EScreenUnavailable("The X server did not list its windows");
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Copied because the children lie inside the reply, which goes out of scope with this block.
    listed.emplace(children, children + xcb_query_tree_children_length(tree.get()));
  }
  std::vector<WindowInfo> windows;
  for (const xcb_window_t window : *listed) {
    // Unmapped children and windows closed since the list was made are left out here without
    // failing the listing.
    if (std::optional<WindowInfo> info = Describe(connection, root, window)) {
      windows.push_back(std::move(*info));
    }
  }
  return windows;
}

WindowInfo FindScreenWindow(xcb_connection_t* connection, xcb_window_t root,
                            const std::string& which) {
  xcb_window_t window = XCB_WINDOW_NONE;
  // The word has letters that are no hex digits, so it can't be mistaken for an id.
  if (which == "active") {
    window = ActiveWindow(connection, root);
  } else if (const std::optional<xcb_window_t> id = ParseId(which)) {
    window = *id;
  } else {
    throw EScreenUnavailable("\"" + which +
                             "\" is not an X window id: ids are hexadecimal, such as 0x1a00007, "
                             "as trevask -windows lists them");
  }
  // Tested here because Stand() finds no frame for the root, and the message below would then say
  // that it is not there.
  if (window == root) throw EScreenUnavailable("The window " + IdText(window) + " is the root");
  std::optional<WindowInfo> info = Describe(connection, root, window);
  if (!info) {
    throw EScreenUnavailable("The window " + IdText(window) + " is not there or not shown");
  }
  return std::move(*info);
}

// Measures afresh on each call, so the result reflects where the window is now. An unreadable id,
// the root and a window that is gone or hidden all give nothing instead of raising.
std::optional<WindowStand> StandOfWindow(xcb_connection_t* connection, xcb_window_t root,
                                         const std::string& id) {
  const std::optional<xcb_window_t> window = ParseId(id);
  if (!window || *window == root) return std::nullopt;
  return Stand(connection, root, *window);
}

}  // namespace trevask
