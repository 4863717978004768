#include "app/driver.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capture/capture_screen.h"
#include "cli/arguments.h"
#include "cli/usage.h"
#include "interfaces/console.h"
#include "interfaces/errors.h"
#include "naming/dated_path.h"

namespace trevask {
namespace {

// The three resources of a capturing run, taken before the protected region.
struct RunResources {
  std::unique_ptr<CaptureBitmap> capture_bitmap;
  std::unique_ptr<JpegImage> jpeg_image;
  std::unique_ptr<ScreenDC> screen_dc;
};

void CaptureAndSave(RunResources& held, const RunSettings& settings) {
  CaptureScreen(*held.capture_bitmap, *held.screen_dc);
  held.jpeg_image->SetQuality(static_cast<std::uint8_t>(settings.Quality));
  held.jpeg_image->SetProgressiveEncoding(false);
  held.jpeg_image->Assign(*held.capture_bitmap);
  held.jpeg_image->SaveToFile(settings.OutputPath);
}

// Gives the resources back in the order the screen, the picture and the
// encoder depend on one another: the device context first, then the bitmap,
// then the JPEG object. Every one is given back even when releasing the
// device context raises; that error is raised afterwards.
void GiveBack(RunResources& held) {
  std::exception_ptr failure;
  try {
    held.screen_dc->Release();
  } catch (...) {
    failure = std::current_exception();
  }
  held.screen_dc.reset();
  held.capture_bitmap.reset();
  held.jpeg_image.reset();
  if (failure) std::rethrow_exception(failure);
}

// The protected region: a clean-up region inside a catch-all, so that on a
// failure everything is given back before anything is reported. Returns
// whether the capture, the save and the clean-up all succeeded.
bool RunProtectedRegion(RunResources& held, const RunSettings& settings) noexcept {
  try {
    try {
      CaptureAndSave(held, settings);
    } catch (...) {
      GiveBack(held);
      throw;
    }
    GiveBack(held);
    return true;
  } catch (...) {
    // The cause is never shown: the error lines name only the path.
    return false;
  }
}

int Run(Platform& platform) {
  const std::vector<std::string> arguments = platform.ReadArguments();
  RunSettings settings;
  ParseArguments(arguments, settings);
  Console& console = platform.StandardOutput();

  if (settings.ShowUsage) {
    PrintUsage(console);
    // No arguments at all asks for help; a bad value is a run that failed,
    // and a script or scheduled task must be able to tell.
    return arguments.empty() ? kExitSuccess : kExitFailure;
  }

  if (settings.AddDate) {
    settings.OutputPath =
        MakeDatedPath(settings.OutputPath, platform.GetLocalTime(), platform.FileNameRules());
  }

  RunResources held;
  held.capture_bitmap = platform.CreateCaptureBitmap();
  held.jpeg_image = platform.CreateJpegImage();
  held.screen_dc = platform.GetScreenDC();

  if (RunProtectedRegion(held, settings)) return kExitSuccess;

  WriteConsoleLine(console, "Error saving file " + settings.OutputPath);
  WriteConsoleLine(console, "");
  return kExitFailure;
}

}  // namespace

int RunTrevask(Platform& platform) {
  try {
    return Run(platform);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the protected region (which catches its own).
    // Raised again here as the program's own kind, located in the driver.
    throw EOutOfMemory();
  }
}

}  // namespace trevask
