// The pixel layouts of Qt's QImage formats, as KWin names them when it hands
// over a screen's picture.
#pragma once

#include <cstdint>
#include <optional>

#include "interfaces/screen.h"

namespace trevask {

// The layout of QImage::Format number `qimage_format`, with any alpha left
// out (a screen's picture is opaque, and a premultiplied one is taken as it
// stands): the 32-bit formats (RGB32, ARGB32 and its premultiplied form,
// RGBX8888, RGBA8888 and its premultiplied form, the 10-bit RGB30 and BGR30
// and their premultiplied forms with two alpha bits), the 24-bit RGB888 and
// BGR888, and the 16-bit RGB16, RGB555, RGB444 and ARGB4444_Premultiplied.
// Nothing for any other, which Trevask does not read rather than guess at.
std::optional<PixelFormat> PixelFormatOfQImage(std::uint32_t qimage_format);

}  // namespace trevask
