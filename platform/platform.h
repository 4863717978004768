// Everything a run needs from the system it runs on. Each platform (Win32,
// X11) provides one; tests provide fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/jpeg_image.h"
#include "naming/dated_path.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/screen.h"

namespace trevask {

// Where a piece of code lies: its module's file name (no folder) and the
// address relative to the module's load address.
struct CodeLocation {
  std::string module_name;
  std::uintptr_t offset = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The arguments the process was started with, after the program's name.
  virtual std::vector<std::string> ReadArguments() = 0;
  virtual Console& StandardOutput() = 0;
  // Reads the local (not universal) time once.
  virtual LocalTime GetLocalTime() = 0;
  // How this system's paths end the walk that finds a file's extension.
  virtual PathRules FileNameRules() const = 0;
  // The three resources of a run. Creating one raises only when memory runs
  // out; a screen that cannot be reached is found by the capture itself.
  virtual std::unique_ptr<CaptureBitmap> CreateCaptureBitmap() = 0;
  virtual std::unique_ptr<JpegImage> CreateJpegImage() = 0;
  virtual std::unique_ptr<ScreenDC> GetScreenDC() = 0;
  // Locates code for the last-chance report.
  virtual CodeLocation LocateCode(const void* address) = 0;
};

}  // namespace trevask
