// Everything a run needs from the system it runs on, put together from the
// back-ends of one platform (or, in tests, from fakes).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "encode/jpeg_image.h"
#include "interfaces/capture_bitmap.h"
#include "interfaces/clock.h"
#include "interfaces/code_location.h"
#include "interfaces/console.h"
#include "interfaces/file_system.h"
#include "interfaces/screen.h"
#include "naming/dated_path.h"

namespace trevask {

class Platform {
 public:
  virtual ~Platform() = default;
  // The arguments the process was started with, after the program's name.
  virtual std::vector<std::string> ReadArguments() = 0;
  virtual Console& StandardOutput() = 0;
  // Where a failed run says why, in one line of its own; standard output
  // keeps its exact lines.
  virtual Console& StandardError() = 0;
  // Reads the local (not universal) time once.
  virtual LocalTime GetLocalTime() = 0;
  // Returns once `delay` has passed.
  virtual void Wait(std::chrono::milliseconds delay) = 0;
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

// What every real platform shares: the capture bitmap and the JPEG object,
// made in this one place, over the platform's own file system.
class SystemPlatform : public Platform {
 public:
  std::unique_ptr<CaptureBitmap> CreateCaptureBitmap() final;
  std::unique_ptr<JpegImage> CreateJpegImage() final;

 protected:
  explicit SystemPlatform(FileSystem& files) : files_(files) {}
  // How many processors the run may use, which the encoder spreads over.
  virtual int UsableProcessors() const = 0;

 private:
  FileSystem& files_;
};

}  // namespace trevask
