/*
 * Puts the pictures a back-end took into one upright picture of blue, green, red bytes.
 * ComposeDesktop works out the bounding box and leaves the rest to ComposeArea, which returns a
 * lone fitting piece or converts each piece and copies from it what the monitors show. Rectangles
 * stay in desktop coordinates until CopyArea turns them into rows and columns, by subtracting the
 * piece's place or the canvas's origin.
 */
#include "capture/desktop_picture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "capture/owned_frame.h"
#include "capture/pixel_format.h"
#include "interfaces/errors.h"
#include "interfaces/rgb24_copy.h"

namespace trevask {
namespace {

constexpr int kBytesPerPixel = 3;

// Whether the monitors leave no pixel of `area` uncovered.
bool CoversWhole(const std::vector<MonitorInfo>& monitors, const DesktopRect& area) {
  std::vector<MonitorInfo> parts;
  for (const MonitorInfo& monitor : monitors) {
    const DesktopRect part = Intersection(monitor.place, area);
    if (part.width > 0) parts.push_back({.name = {}, .place = part});
  }
  // The cast comes before the multiplication so that the product is worked out in 64 bits: 65536
  // by 65536 does not fit a 32-bit int.
  return CoveredPixels(parts) == static_cast<long long>(area.width) * area.height;
}

// Copies the part `area` of the desktop from `upright`, the piece's picture
// at `place`, into `canvas`, whose top-left is the desktop's `origin`.
void CopyArea(const Rgb24Copy& upright, const DesktopRect& place, const DesktopRect& area,
              Rgb24Copy& canvas, const DesktopRect& origin) {
  const bool same_size = upright.Width() == place.width && upright.Height() == place.height;
  for (int y = area.y; y < area.y + area.height; ++y) {
    // Rounded down: with a place 1080 high and a picture 2160 high, offset 1079 reads row 2158.
    // The offset is below place.height, so the row stays inside the picture; ComposeArea has
    // already skipped places of no height.
    const long long from_row =
        static_cast<long long>(y - place.y) * upright.Height() / place.height;
    const std::uint8_t* source = upright.Row(static_cast<int>(from_row)).data();
    std::uint8_t* target = canvas.Row(y - origin.y).data() +
                           static_cast<std::size_t>(area.x - origin.x) * kBytesPerPixel;
    if (same_size) {
      std::memcpy(target, source + static_cast<std::size_t>(area.x - place.x) * kBytesPerPixel,
                  static_cast<std::size_t>(area.width) * kBytesPerPixel);
      continue;
    }
    for (int x = area.x; x < area.x + area.width; ++x) {
      const long long from_column =
          static_cast<long long>(x - place.x) * upright.Width() / place.width;
      std::memcpy(target + static_cast<std::size_t>(x - area.x) * kBytesPerPixel,
                  source + static_cast<std::size_t>(from_column) * kBytesPerPixel, kBytesPerPixel);
    }
  }
}

}  // namespace

ScreenFrame ComposeDesktop(const std::vector<MonitorInfo>& monitors,
                           std::vector<PlacedFrame> pieces) {
  return ComposeArea(monitors, DesktopBounds(monitors), std::move(pieces));
}

ScreenFrame ComposeArea(const std::vector<MonitorInfo>& monitors, const DesktopRect& wanted,
                        std::vector<PlacedFrame> pieces) {
  if (wanted.width <= 0 || wanted.height <= 0) return {};
  // The monitors must cover the area too, or the piece could show something where black belongs.
  // It is handed on unconverted, so the result keeps the piece's own pixel format and transform.
  if (pieces.size() == 1 && pieces.front().place == wanted &&
      pieces.front().frame.width == wanted.width && pieces.front().frame.height == wanted.height &&
      CoversWhole(monitors, wanted)) {
    return std::move(pieces.front().frame);
  }

  OwnedFrame composed = NewOwnedFrame(wanted.width, wanted.height);
  Rgb24Copy& canvas = *composed.canvas;
  // The canvas starts unwritten, and the copies below reach only the monitors' parts.
  for (int row = 0; row < canvas.Height(); ++row) std::ranges::fill(canvas.Row(row), 0);
  for (const PlacedFrame& piece : pieces) {
    if (piece.frame.width <= 0 || piece.frame.height <= 0 || piece.place.width <= 0 ||
        piece.place.height <= 0) {
      continue;
    }
    if (!IsConvertible(piece.frame.format)) {
      throw EScreenUnavailable("The display's pixel format is not supported");
    }
    Rgb24Copy upright(piece.frame.width, piece.frame.height);
    ConvertFrameToBgr24(piece.frame, upright);
    for (const MonitorInfo& monitor : monitors) {
      // Where two pieces overlap, the later one overwrites the earlier.
      const DesktopRect area = Intersection(Intersection(monitor.place, piece.place), wanted);
      if (area.width > 0) CopyArea(upright, piece.place, area, canvas, wanted);
    }
  }
  return std::move(composed.frame);
}

}  // namespace trevask
