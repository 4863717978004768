#include "app/driver.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_screen.h"
#include "capture/monitor_choice.h"
#include "capture/window_list.h"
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

// What the run was doing, for the line that says why it failed.
void CaptureAndSave(RunResources& held, const RunSettings& settings, Platform& platform,
                    std::string& doing) {
  if (settings.Delay.count() > 0) {
    // A path that cannot be written fails now, not after the wait.
    doing = "cannot save the picture";
    if (!settings.ToStandardOutput) held.jpeg_image->CheckFile(settings.OutputPath);
    platform.Wait(settings.Delay);
  }
  doing = "cannot capture the screen";
  CaptureScreen(*held.capture_bitmap, *held.screen_dc, settings.Monitor, settings.DrawPointer);
  doing = "cannot save the picture";
  held.jpeg_image->SetQuality(static_cast<std::uint8_t>(settings.Quality));
  held.jpeg_image->SetProgressiveEncoding(false);
  held.jpeg_image->Assign(*held.capture_bitmap);
  try {
    if (settings.ToStandardOutput) {
      held.jpeg_image->SaveToStandardOutput();
    } else {
      held.jpeg_image->SaveToFile(settings.OutputPath);
    }
  } catch (...) {
    // The picture may still have been coming in while it was encoded: a
    // capture that failed is the cause to give, as it would have been had
    // it failed before the save began.
    doing = "cannot capture the screen";
    held.capture_bitmap->WaitForCapture();
    doing = "cannot save the picture";
    throw;
  }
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

// The message of the error being handled.
std::string CurrentCause() {
  try {
    throw;
  } catch (const Error& error) {
    return error.Message();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

// The protected region: a clean-up region inside a catch-all, so that on a
// failure everything is given back before anything is reported. Returns
// nothing when the capture, the save and the clean-up all succeeded, else
// what failed and why (empty when even that cannot be told).
std::optional<std::string> RunProtectedRegion(RunResources& held, const RunSettings& settings,
                                              Platform& platform) noexcept {
  std::string doing;
  try {
    try {
      CaptureAndSave(held, settings, platform, doing);
    } catch (...) {
      GiveBack(held);
      throw;
    }
    doing = "cannot release the screen";
    GiveBack(held);
    return std::nullopt;
  } catch (...) {
    try {
      return doing + ": " + CurrentCause();
    } catch (...) {
      return std::string();  // no memory to say it in
    }
  }
}

// Prints the lines `list` reads from the screen on standard output; when
// the display cannot be read, says why on standard error instead, with
// `what` ("monitors", "windows"), and the run fails.
int List(Platform& platform, const std::string& what,
         const std::function<std::vector<std::string>(ScreenDC&)>& list) {
  std::vector<std::string> lines;
  std::string failure;
  {
    const std::unique_ptr<ScreenDC> screen = platform.GetScreenDC();
    try {
      lines = list(*screen);
      screen->Release();
    } catch (...) {
      failure = "cannot list the " + what + ": " + CurrentCause();
      try {
        screen->Release();
      } catch (...) {
        // The cause above is the one to give.
      }
    }
  }
  if (!failure.empty()) {
    SayWhy(platform.StandardError(), failure);
    return kExitFailure;
  }
  for (const std::string& line : lines) WriteConsoleLine(platform.StandardOutput(), line);
  return kExitSuccess;
}

int Run(Platform& platform) {
  const std::vector<std::string> arguments = platform.ReadArguments();
  RunSettings settings;
  ParseArguments(arguments, settings);
  // Standard output holds the picture when it is the file: nothing else may
  // go there, lest a reader of the pipe take it for part of the picture.
  Console& console =
      settings.ToStandardOutput ? platform.StandardError() : platform.StandardOutput();
  if (settings.ListMonitors) {
    return List(platform, "monitors",
                [](ScreenDC& screen) { return MonitorListLines(screen.ListMonitors()); });
  }
  if (settings.ListWindows) {
    return List(platform, "windows", [](ScreenDC& screen) {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      return WindowListLines(screen.ListWindows(), monitors);
    });
  }

  if (settings.ShowUsage) {
    PrintUsage(console);
    SayWhy(platform.StandardError(), settings.UsageCause);
    // No arguments at all asks for help; a bad value is a run that failed,
    // and a script or scheduled task must be able to tell.
    return arguments.empty() ? kExitSuccess : kExitFailure;
  }

  // There is no name to date on standard output.
  if (settings.AddDate && !settings.ToStandardOutput) {
    settings.OutputPath =
        MakeDatedPath(settings.OutputPath, platform.GetLocalTime(), platform.FileNameRules());
  }

  RunResources held;
  held.capture_bitmap = platform.CreateCaptureBitmap();
  held.jpeg_image = platform.CreateJpegImage();
  held.screen_dc = platform.GetScreenDC();

  const std::optional<std::string> failure = RunProtectedRegion(held, settings, platform);
  if (!failure) return kExitSuccess;

  WriteConsoleLine(console, "Error saving file " + settings.OutputPath);
  WriteConsoleLine(console, "");
  SayWhy(platform.StandardError(), *failure);
  return kExitFailure;
}

}  // namespace

void SayWhy(Console& errors, const std::string& why) noexcept {
  if (why.empty()) return;
  try {
    WriteConsoleLine(errors, "trevask: " + why);
  } catch (...) {
    // Nowhere left to say it.
  }
}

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
