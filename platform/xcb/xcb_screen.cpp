#include "platform/xcb/xcb_screen.h"

#include <sys/socket.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "capture/pixel_format.h"
#include "interfaces/errors.h"
#include "interfaces/picture_memory.h"
#include "platform/posix/deadline.h"
#include "platform/posix/socket_watchdog.h"
#include "platform/posix/system_error.h"
#include "platform/xcb/rows_in_background.h"
#include "platform/xcb/xcb_composite.h"
#include "platform/xcb/xcb_pointer.h"
#include "platform/xcb/xcb_windows.h"

namespace trevask {
namespace {

constexpr std::uint32_t kAllPlanes = ~std::uint32_t{0};

// The captured picture's own memory, apart from the server's. Raises
// EOutOfResources with the system's message when it cannot be had.
class FramePixels final : public FrameMemory {
 public:
  explicit FramePixels(std::size_t size) : memory_(size) {
    if (memory_.Missing()) throw EOutOfResources(SystemErrorMessage(ENOMEM));
  }
  std::uint8_t* Data() const { return memory_.Data(); }

 private:
  PictureMemory memory_;
};

bool IsLocalSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

// Paints `rows` rows from `first_row` white, from byte `from_byte` of each:
// the padding past each row's pixels. All bits set is white in every
// TrueColor format.
void FillWhite(std::uint8_t* pixels, std::size_t stride, int first_row, int rows,
               std::size_t from_byte) {
  for (int row = first_row; row < first_row + rows; ++row) {
    std::memset(pixels + stride * static_cast<std::size_t>(row) + from_byte, 0xFF,
                stride - from_byte);
  }
}

// Reads `area` of `drawable` (in its own coordinates) through the segment
// in strips, each strip into the half of the segment the strip before it
// left free while the server writes that one, and tells `arrived` how many
// rows are in after each. The caller holds the server, so that nobody draws
// between the strips. False when the server refused a strip (the caller
// then reads otherwise); nothing is left waiting for an answer.
bool CopyInStrips(xcb_connection_t* connection, xcb_drawable_t drawable, const MonitorRect& area,
                  std::size_t stride, std::uint8_t* pixels, const SharedSegment& strips,
                  const RowsInBackground::Arrived& arrived) {
  if (strips.Segment() == 0) return false;
  const int strip_rows = StripRows(stride, area.height);
  const std::size_t strip_bytes = stride * static_cast<std::size_t>(strip_rows);
  const int count = (area.height + strip_rows - 1) / strip_rows;
  auto rows_of = [&](int strip) { return std::min(strip_rows, area.height - strip * strip_rows); };
  auto half = [](int strip) { return static_cast<std::size_t>(strip % 2); };  // of the segment
  auto ask = [&](int strip) {
    return xcb_shm_get_image(connection, drawable, static_cast<std::int16_t>(area.x),
                             static_cast<std::int16_t>(area.y + strip * strip_rows),
                             static_cast<std::uint16_t>(area.width),
                             static_cast<std::uint16_t>(rows_of(strip)), kAllPlanes,
                             XCB_IMAGE_FORMAT_Z_PIXMAP, strips.Segment(),
                             static_cast<std::uint32_t>(strip_bytes * half(strip)));
  };
  std::array<xcb_shm_get_image_cookie_t, 2> asked{};
  for (int strip = 0; strip < std::min(count, 2); ++strip) asked[half(strip)] = ask(strip);
  for (int strip = 0; strip < count; ++strip) {
    const XcbReply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(connection, asked[half(strip)], nullptr));
    if (!reply) {
      if (strip + 1 < count) xcb_discard_reply(connection, asked[half(strip + 1)].sequence);
      return false;
    }
    std::memcpy(pixels + stride * static_cast<std::size_t>(strip * strip_rows),
                strips.Data() + strip_bytes * half(strip),
                stride * static_cast<std::size_t>(rows_of(strip)));
    if (strip + 2 < count) asked[half(strip)] = ask(strip + 2);
    if (arrived) arrived(strip * strip_rows + rows_of(strip));
  }
  return true;
}

// CopyInStrips with the server held for it alone, so that nobody draws
// between the strips.
bool CopyInGrabbedStrips(xcb_connection_t* connection, xcb_drawable_t drawable,
                         const MonitorRect& area, std::size_t stride, std::uint8_t* pixels,
                         const SharedSegment& strips, const RowsInBackground::Arrived& arrived) {
  const ServerGrab grab(connection);
  return CopyInStrips(connection, drawable, area, stride, pixels, strips, arrived);
}

void CopyInBands(xcb_connection_t* connection, xcb_drawable_t drawable, const MonitorRect& area,
                 const ImageLayout& layout, std::size_t stride, std::uint8_t* pixels) {
  // Each band's image must fit in one request's worth of bytes.
  const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4;
  const int rows_per_band = static_cast<int>(std::max<std::size_t>(1, (max_bytes - 64) / stride));

  // All bands are asked for before the first answer is read.
  std::vector<std::pair<int, xcb_get_image_cookie_t>> bands;
  for (int top = 0; top < area.height; top += rows_per_band) {
    const int rows = std::min(rows_per_band, area.height - top);
    bands.emplace_back(top, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                          static_cast<std::int16_t>(area.x),
                                          static_cast<std::int16_t>(area.y + top),
                                          static_cast<std::uint16_t>(area.width),
                                          static_cast<std::uint16_t>(rows), kAllPlanes));
  }
  const std::size_t row_bytes = static_cast<std::size_t>(area.width) *
                                static_cast<std::size_t>(layout.format.bits_per_pixel) / 8;
  for (const auto& [top, cookie] : bands) {
    xcb_generic_error_t* raw_error = nullptr;
    const XcbReply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection, cookie, &raw_error));
    const XcbReply<xcb_generic_error_t> error(raw_error);
    const int rows = std::min(rows_per_band, area.height - top);
    const std::size_t length =
        reply ? static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) : 0;
    const std::size_t reply_stride = length / static_cast<std::size_t>(rows);
    // A band the server refused would leave a white stripe in a picture
    // that looks whole: the copy fails instead.
    if (reply_stride < row_bytes)
      throw EScreenUnavailable("The X server refused to copy the screen");
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    for (int row = 0; row < rows; ++row) {
      std::memcpy(pixels + stride * static_cast<std::size_t>(top + row),
                  data + reply_stride * static_cast<std::size_t>(row), row_bytes);
    }
    if (row_bytes < stride) FillWhite(pixels, stride, top, rows, row_bytes);
  }
}

// The copy in strips on the reading thread, under a bound of its own.
void ReadInStrips(xcb_connection_t* connection, xcb_window_t root, const MonitorRect& area,
                  const ImageLayout& layout, std::size_t stride, std::uint8_t* pixels,
                  const SharedSegment& strips, const RowsInBackground::Arrived& arrived) {
  const SocketWatchdog watchdog(kDisplayAnswerBound, xcb_get_file_descriptor(connection));
  // A server that stopped answering, or a lost connection, is the cause of
  // whatever failed after it.
  const auto raise_cause = [&] {
    if (watchdog.Fired()) throw EScreenUnavailable("The X server did not answer in time");
    if (xcb_connection_has_error(connection) != 0) {
      throw EScreenUnavailable("The connection to the X server was lost");
    }
  };
  int rows_in = 0;
  const bool whole =
      CopyInGrabbedStrips(connection, root, area, stride, pixels, strips, [&](int rows) {
        rows_in = rows;
        arrived(rows);
      });
  if (!whole) {
    raise_cause();
    // The rows already in may be encoded by now: they cannot be read again.
    if (rows_in > 0) throw EScreenUnavailable("The X server refused to copy the screen");
    try {
      CopyInBands(connection, root, area, layout, stride, pixels);
    } catch (const EScreenUnavailable&) {
      raise_cause();
      throw;
    }
  }
  raise_cause();
}

// As CopyArea, for a caller that holds the server itself, across the copy
// and whatever it looked up before: strips and bands alike are read under
// that grab.
void CopyHeldArea(xcb_connection_t* connection, xcb_drawable_t drawable, const MonitorRect& area,
                  const ImageLayout& layout, std::size_t stride, std::uint8_t* pixels,
                  const SharedSegment& strips) {
  if (area.width <= 0 || area.height <= 0) return;
  if (!CopyInStrips(connection, drawable, area, stride, pixels, strips, {})) {
    CopyInBands(connection, drawable, area, layout, stride, pixels);
  }
  if (xcb_connection_has_error(connection) != 0) {
    throw EScreenUnavailable("The connection to the X server was lost");
  }
}

}  // namespace

// A copy laid out, and maybe still under way: the picture's memory, the
// segment the server writes the strips into, and the rows arriving. The
// frame and the screen both hold it, and each waits for the reading to end
// before it lets go of the memory or the connection.
struct XcbScreen::CopyUnderWay {
  CopyUnderWay(std::size_t bytes, xcb_connection_t* connection, SharedMemorySupport shared,
               std::size_t strip_bytes, int height)
      : pixels(bytes), strips(connection, shared, strip_bytes), rows(height) {}

  FramePixels pixels;
  SharedSegment strips;
  RowsInBackground rows;  // last: its thread ends before the rest goes
};

namespace {

// The frame's hold on a copy.
class CopyMemory final : public FrameMemory {
 public:
  explicit CopyMemory(std::shared_ptr<XcbScreen::CopyUnderWay> copy) : copy_(std::move(copy)) {}
  CopyMemory(const CopyMemory&) = delete;
  CopyMemory& operator=(const CopyMemory&) = delete;
  ~CopyMemory() override { copy_->rows.Join(); }

 private:
  std::shared_ptr<XcbScreen::CopyUnderWay> copy_;
};

}  // namespace

int StripRows(std::size_t stride, int height) {
  // Strips of about this many bytes: the server and Trevask each touch so
  // little fresh memory, and copying them costs few round trips.
  constexpr std::size_t kStripBytes = std::size_t{128} * 1024;
  const std::size_t rows = std::max<std::size_t>(1, kStripBytes / std::max<std::size_t>(stride, 1));
  return static_cast<int>(std::min(rows, static_cast<std::size_t>(std::max(height, 1))));
}

std::size_t StripSegmentBytes(std::size_t stride, int height) {
  return 2 * stride * static_cast<std::size_t>(StripRows(stride, height));
}

void CopyArea(xcb_connection_t* connection, xcb_window_t root, const MonitorRect& area,
              const ImageLayout& layout, std::size_t stride, std::uint8_t* pixels,
              const SharedSegment& strips) {
  if (area.width <= 0 || area.height <= 0) return;
  if (!CopyInGrabbedStrips(connection, root, area, stride, pixels, strips, {})) {
    CopyInBands(connection, root, area, layout, stride, pixels);
  }
  if (xcb_connection_has_error(connection) != 0) {
    throw EScreenUnavailable("The connection to the X server was lost");
  }
}

XcbScreen::XcbScreen() {
  int screen_number = 0;
  {
    const SocketWatchdog watchdog(kDisplayAnswerBound);
    connection_.reset(xcb_connect(nullptr, &screen_number));
    screen_number_ = screen_number;
    if (watchdog.Fired()) {
      failure_ = "The X server did not answer in time";
      return;
    }
  }
  if (xcb_connection_has_error(connection_.get()) != 0) {
    const char* display = std::getenv("DISPLAY");
    failure_ = std::string("Cannot open the X display \"") + (display ? display : "") +
               "\" that DISPLAY names";
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_.get());
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) {
    failure_ = "The display has no such screen";
    return;
  }
  screen_ = roots.data;
}

XcbScreen::~XcbScreen() {
  if (reading_) reading_->rows.Join();
}

void XcbScreen::Release() {
  if (reading_) reading_->rows.Join();
  reading_.reset();
  connection_.reset();
  screen_ = nullptr;
  failure_ = "The connection to the X server was released";
}

xcb_connection_t* XcbScreen::Connection() {
  if (screen_ == nullptr) throw EScreenUnavailable(failure_);
  if (xcb_connection_has_error(connection_.get()) != 0) {
    throw EScreenUnavailable("The connection to the X server was lost");
  }
  return connection_.get();
}

bool XcbScreen::IsXwayland() {
  xcb_connection_t* connection = Connection();
  const SocketWatchdog watchdog(kDisplayAnswerBound, xcb_get_file_descriptor(connection));
  static constexpr std::string_view kXwayland = "XWAYLAND";
  const XcbReply<xcb_query_extension_reply_t> extension(xcb_query_extension_reply(
      connection,
      xcb_query_extension(connection, static_cast<std::uint16_t>(kXwayland.size()),
                          kXwayland.data()),
      nullptr));
  bool xwayland = extension && extension->present != 0;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (!xwayland && randr != nullptr && randr->present) {
    // Older Xwayland has no extension of its own, but names its outputs.
    const XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, screen_->root),
            nullptr));
    const int count =
        resources ? xcb_randr_get_screen_resources_current_outputs_length(resources.get()) : 0;
    const xcb_randr_output_t* outputs =
        resources ? xcb_randr_get_screen_resources_current_outputs(resources.get()) : nullptr;
    for (int i = 0; i < count && !xwayland; ++i) {
      const XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
          connection, xcb_randr_get_output_info(connection, outputs[i], XCB_CURRENT_TIME),
          nullptr));
      if (!info) continue;
      const std::string_view name(
          reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
          static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
      xwayland = name.starts_with(kXwayland);
    }
  }
  if (watchdog.Fired()) throw EScreenUnavailable("The X server did not answer in time");
  Connection();  // a connection lost on the way is no answer
  return xwayland;
}

template <typename Copy>
auto XcbScreen::Bounded(Copy copy) {
  const SocketWatchdog watchdog(kDisplayAnswerBound, xcb_get_file_descriptor(Connection()));
  auto copied = copy();
  if (watchdog.Fired()) throw EScreenUnavailable("The X server did not answer in time");
  return copied;
}

ScreenFrame XcbScreen::CopyPrimaryScreen() {
  return StartCopy([this] { return QueryPrimaryMonitor(); });
}

std::vector<MonitorInfo> XcbScreen::ListMonitors() {
  monitors_ = Bounded([this] { return QueryMonitors(); });
  return monitors_;
}

ScreenFrame XcbScreen::CopyMonitor(std::size_t index) {
  const DesktopRect place = monitors_.at(index).place;
  return StartCopy([place] { return place; });
}

std::vector<PlacedFrame> XcbScreen::CopyDesktop() { return CopyRegion(DesktopBounds(monitors_)); }

std::vector<PlacedFrame> XcbScreen::CopyRegion(const DesktopRect& area) {
  std::vector<PlacedFrame> pieces(1);
  pieces.front().place = area;
  pieces.front().frame = Bounded([this, &area] { return CopyRect(area); });
  return pieces;
}

std::vector<WindowInfo> XcbScreen::ListWindows() {
  return Bounded([this] { return ListScreenWindows(Connection(), screen_->root); });
}

WindowInfo XcbScreen::LocateWindow(const std::string& which) {
  return Bounded([this, &which] { return FindScreenWindow(Connection(), screen_->root, which); });
}

std::vector<PlacedFrame> XcbScreen::CopyWindow(const WindowInfo& window, const DesktopRect& shown) {
  std::vector<PlacedFrame> pieces(1);
  pieces.front().place = shown;
  pieces.front().frame = Bounded([&] { return CopyWindowPart(window, shown); });
  return pieces;
}

ScreenFrame XcbScreen::CopyWindowPart(const WindowInfo& window, const DesktopRect& shown) {
  xcb_connection_t* connection = Connection();
  // Nothing maps, moves or closes a window between the look at it and the
  // read of its pixels.
  const ServerGrab grab(connection);
  const std::optional<WindowStand> now = StandOfWindow(connection, screen_->root, window.id);
  if (!now) {
    throw EScreenUnavailable("The window " + window.id + " is no longer there or no longer shown");
  }
  if (!CompositingManagerHolds(connection, screen_number_) ||
      !IsRedirected(connection, now->frame)) {
    return CopyHeldRect(screen_->root, shown, QueryImageLayout());
  }
  // The part of the window that was shown, wherever it stands now, in its
  // frame's coordinates, which start inside the border: its pixels are its
  // own, wherever it is, and the picture is composed at `shown` all the
  // same.
  const int border = now->frame_border;
  const MonitorRect part{shown.x - window.place.x + now->place.x - now->frame_place.x - border,
                         shown.y - window.place.y + now->place.y - now->frame_place.y - border,
                         shown.width, shown.height};
  if (part.x < -border || part.y < -border ||
      part.x + part.width > now->frame_place.width - border ||
      part.y + part.height > now->frame_place.height - border) {
    throw EScreenUnavailable("The window " + window.id + " shrank before it was read");
  }
  const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, now->frame), nullptr));
  if (!attributes)
    throw EScreenUnavailable("The X server did not describe the window " + window.id);
  return CopyHeldRect(now->frame, part, QueryImageLayout(now->frame_depth, attributes->visual));
}

ScreenFrame XcbScreen::CopyHeldRect(xcb_drawable_t drawable, const MonitorRect& area,
                                    const ImageLayout& layout) {
  const LaidOutCopy laid = LayOutCopy(area, layout);
  if (!laid.copy) return {};
  CopyHeldArea(Connection(), drawable, laid.area, laid.layout, laid.stride,
               laid.copy->pixels.Data(), laid.copy->strips);
  return FrameOf(laid);
}

std::optional<PointerImage> XcbScreen::IncludePointer() {
  return Bounded([this] { return QueryPointerImage(Connection()); });
}

XcbScreen::LaidOutCopy XcbScreen::LayOutCopy(const MonitorRect& monitor,
                                             const ImageLayout& layout) {
  LaidOutCopy laid{.area = monitor, .layout = layout, .stride = 0, .copy = nullptr};
  if (monitor.width <= 0 || monitor.height <= 0) return laid;
  // The copy's layout follows from the format: a visual without colour
  // masks (a palette) is refused before any memory is laid out for it.
  if (!IsConvertible(laid.layout.format)) {
    throw EScreenUnavailable("The display's pixel format is not supported");
  }
  // Rows as the server lays out a ZPixmap image, so that a segment can take
  // the server's copy unchanged.
  const auto pad = static_cast<std::size_t>(laid.layout.scanline_pad_bits);
  const std::size_t row_bits = static_cast<std::size_t>(monitor.width) *
                               static_cast<std::size_t>(laid.layout.format.bits_per_pixel);
  laid.stride = (row_bits + pad - 1) / pad * pad / 8;
  laid.copy = std::make_shared<CopyUnderWay>(
      laid.stride * static_cast<std::size_t>(monitor.height), Connection(), QuerySharedMemory(),
      StripSegmentBytes(laid.stride, monitor.height), monitor.height);
  return laid;
}

ScreenFrame XcbScreen::FrameOf(const LaidOutCopy& laid) {
  ScreenFrame frame;
  frame.width = laid.area.width;
  frame.height = laid.area.height;
  frame.stride = static_cast<std::ptrdiff_t>(laid.stride);
  frame.format = laid.layout.format;
  frame.pixels = laid.copy->pixels.Data();
  frame.memory = std::make_unique<CopyMemory>(laid.copy);
  return frame;
}

ScreenFrame XcbScreen::CopyRect(const MonitorRect& monitor) {
  const LaidOutCopy laid = LayOutCopy(monitor, QueryImageLayout());
  if (!laid.copy) return {};
  CopyArea(Connection(), screen_->root, laid.area, laid.layout, laid.stride,
           laid.copy->pixels.Data(), laid.copy->strips);
  return FrameOf(laid);
}

ScreenFrame XcbScreen::StartCopy(const std::function<MonitorRect()>& which) {
  LaidOutCopy laid = Bounded([&] { return LayOutCopy(which(), QueryImageLayout()); });
  if (!laid.copy) return {};
  if (laid.copy->strips.Segment() == 0) {
    return Bounded([&] {
      CopyArea(Connection(), screen_->root, laid.area, laid.layout, laid.stride,
               laid.copy->pixels.Data(), laid.copy->strips);
      return FrameOf(laid);
    });
  }
  // The strips are read on a thread of their own while the encoder takes
  // the rows already in; the server is held until the last strip is read.
  CopyUnderWay& copy = *laid.copy;
  // The reading holds only what the copy itself keeps alive.
  copy.rows.Start([connection = Connection(), root = screen_->root, area = laid.area,
                   layout = laid.layout, stride = laid.stride,
                   &copy](const RowsInBackground::Arrived& arrived) {
    ReadInStrips(connection, root, area, layout, stride, copy.pixels.Data(), copy.strips, arrived);
  });
  reading_ = laid.copy;
  ScreenFrame frame = FrameOf(laid);
  frame.arriving = &copy.rows;
  return frame;
}

ImageLayout XcbScreen::QueryImageLayout() {
  Connection();  // raises where there is no screen to ask about
  return QueryImageLayout(screen_->root_depth, screen_->root_visual);
}

ImageLayout XcbScreen::QueryImageLayout(std::uint8_t depth, xcb_visualid_t visual_id) {
  xcb_connection_t* connection = Connection();
  const xcb_setup_t* setup = xcb_get_setup(connection);
  ImageLayout layout;
  layout.format.most_significant_byte_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  int pixmap_bits = 0;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
       xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      pixmap_bits = it.data->bits_per_pixel;
      layout.scanline_pad_bits = it.data->scanline_pad;
    }
  }
  // Only a TrueColor (or DirectColor) visual gives colours by masks;
  // anything else leaves the format with no bits, which no conversion takes.
  layout.format.bits_per_pixel = 0;
  for (xcb_depth_iterator_t allowed = xcb_screen_allowed_depths_iterator(screen_); allowed.rem > 0;
       xcb_depth_next(&allowed)) {
    for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(allowed.data);
         visual.rem > 0; xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id != visual_id) continue;
      if (visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
          visual.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) {
        layout.format.red_mask = visual.data->red_mask;
        layout.format.green_mask = visual.data->green_mask;
        layout.format.blue_mask = visual.data->blue_mask;
        layout.format.bits_per_pixel = pixmap_bits;
      }
    }
  }
  return layout;
}

SharedMemorySupport XcbScreen::QuerySharedMemory() {
  xcb_connection_t* connection = Connection();
  SharedMemorySupport support;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (shm == nullptr || !shm->present) return support;
  const XcbReply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  if (version) {
    support.segments = true;
    support.file_handles = (version->major_version > 1 || version->minor_version >= 2) &&
                           IsLocalSocket(xcb_get_file_descriptor(connection));
  }
  return support;
}

std::vector<MonitorInfo> XcbScreen::QueryMonitors() {
  std::vector<MonitorInfo> monitors = ListScreenMonitors(Connection(), *screen_);
  // With no monitor marked primary, the one the primary's copy reads is.
  if (std::ranges::none_of(monitors, &MonitorInfo::primary)) {
    const MonitorRect primary = QueryPrimaryMonitor();
    const auto same = std::ranges::find(monitors, primary, &MonitorInfo::place);
    if (same != monitors.end()) same->primary = true;
  }
  return monitors;
}

MonitorRect XcbScreen::QueryPrimaryMonitor() { return PrimaryMonitorRect(Connection(), *screen_); }

}  // namespace trevask
