// A scripted platform for the driver: every call it receives is logged in
// order, and any step can be made to raise.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/platform.h"
#include "fakes/recording_console.h"
#include "interfaces/rgb24_copy.h"

namespace trevask {

// The test sets the public fields, runs the driver, then reads `events`. The screen, bitmap and
// JPEG fakes made here keep a reference to this object and log into the same list, so their steps
// appear in one sequence; the platform must outlive them.
class FakePlatform final : public Platform {
 public:
  FakePlatform() {
    // The console calls this hook before it stores the bytes, so a write made to fail here leaves
    // nothing in `written`. `errors` has no hook, and its writes do not show up in `events`.
    console.on_write = [this](std::string_view bytes) { Log("write " + std::string(bytes)); };
  }

  // Records `step`, and raises if the test asked for a failure there.
  void Log(const std::string& step) {
    // The step is recorded before it raises, so a failed step is still seen in `events`.
    // `failing_steps` must hold the exact text, such as "wait 250 ms" for a delay of 250.
    events.push_back(step);
    if (failing_steps.count(step) != 0) raise();
  }

  std::vector<std::string> ReadArguments() override { return arguments; }
  Console& StandardOutput() override { return console; }
  Console& StandardError() override { return errors; }
  LocalTime GetLocalTime() override {
    Log("read clock");
    return time;
  }
  void Wait(std::chrono::milliseconds delay) override {
    // Does not sleep, so a test with a long delay costs no time.
    Log("wait " + std::to_string(delay.count()) + " ms");
  }
  PathRules FileNameRules() const override { return kPosixPathRules; }
  std::unique_ptr<CaptureBitmap> CreateCaptureBitmap() override;
  std::unique_ptr<JpegImage> CreateJpegImage() override;
  std::unique_ptr<ScreenDC> GetScreenDC() override;
  CodeLocation LocateCode(const void* address) override {
    // The result does not depend on the real address, only on whether it is null, so text built
    // from it is the same in every run.
    return {"Trevask.exe", address == nullptr ? 0U : 0x1234U};
  }

  std::vector<std::string> arguments;
  // Month, day, hour and minute have one digit each, so a name built from them shows whether it is
  // padded: 03 or 3, 07 or 7.
  LocalTime time{.year = 2024, .month = 3, .day = 5, .hour = 9, .minute = 7};
  int screen_width = 64;
  int screen_height = 48;
  PixelFormat screen_format;
  std::vector<MonitorInfo> monitors;
  std::vector<WindowInfo> windows;
  RecordingConsole console;
  RecordingConsole errors;  // standard error
  std::vector<std::string> events;
  std::set<std::string> failing_steps;
  // Can be replaced to throw another exception. If the replacement returns, the step carries on as
  // if it had succeeded.
  std::function<void()> raise = [] { throw EOutOfResources("Not enough storage"); };
  // Raises how the capture failed after it returned, while the picture was
  // still coming in; nothing when it succeeded.
  std::function<void()> capture_failure;
};

class FakeScreenDC final : public ScreenDC {
 public:
  explicit FakeScreenDC(FakePlatform& platform) : platform_(platform) {}
  // Goes straight to `events`, not through Log: an exception leaving a destructor would end the
  // program. Naming this step in `failing_steps` therefore has no effect; the same holds for the
  // bitmap and the JPEG image.
  ~FakeScreenDC() override { platform_.events.push_back("destroy dc"); }
  void Release() override { platform_.Log("release dc"); }
  // A frame of the platform's screen size, in its pixel format.
  ScreenFrame CopyPrimaryScreen() override {
    platform_.Log("copy screen");
    ScreenFrame frame;
    frame.width = platform_.screen_width;
    frame.height = platform_.screen_height;
    frame.format = platform_.screen_format;
    return frame;
  }
  std::vector<MonitorInfo> ListMonitors() override {
    platform_.Log("list monitors");
    return platform_.monitors;
  }
  ScreenFrame CopyMonitor(std::size_t index) override {
    // at() runs before Log, so an index past the list throws std::out_of_range and leaves no
    // event.
    platform_.Log("copy monitor " + platform_.monitors.at(index).name);
    ScreenFrame frame;
    frame.width = platform_.monitors.at(index).picture_width;
    frame.height = platform_.monitors.at(index).picture_height;
    frame.format = platform_.screen_format;
    return frame;
  }
  std::vector<PlacedFrame> CopyDesktop() override {
    platform_.Log("copy desktop");
    // The test learns of the call from the log alone; the empty list stands for the picture, as in
    // CopyRegion and CopyWindow.
    return {};
  }
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override {
    platform_.Log("copy region " + GeometryText(area));
    return {};
  }
  std::vector<WindowInfo> ListWindows() override {
    platform_.Log("list windows");
    return platform_.windows;
  }
  WindowInfo LocateWindow(const std::string& which) override {
    platform_.Log("find window " + which);
    // The first window whose id equals `which` exactly is taken; titles or partial ids are not
    // tried.
    for (const WindowInfo& window : platform_.windows) {
      if (window.id == which) return window;
    }
    throw EScreenUnavailable("There is no window " + which);
  }
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override {
    platform_.Log("copy window " + window.id + " " + GeometryText(shown));
    return {};
  }
  std::optional<PointerImage> IncludePointer() override {
    platform_.Log("include pointer");
    return std::nullopt;
  }

 private:
  FakePlatform& platform_;
};

class FakeCaptureBitmap final : public CaptureBitmap {
 public:
  explicit FakeCaptureBitmap(FakePlatform& platform) : platform_(platform) {}
  ~FakeCaptureBitmap() override { platform_.events.push_back("free bitmap"); }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Assign(ScreenFrame frame) override {
    // Logged before the size is taken, so a failure here leaves the bitmap at its former size, 0x0
    // at first.
    platform_.Log("bitmap takes " + std::to_string(frame.width) + "x" +
                  std::to_string(frame.height));
    width_ = frame.width;
    height_ = frame.height;
  }
  PictureRows Rows() const override {
    // Only the size comes from the assigned frame. The member keeps the copy alive after the
    // return, and the next call replaces it.
    copy_ = std::make_unique<Rgb24Copy>(width_, height_);
    return copy_->Rows();
  }
  void WaitForCapture() const override {
    // Tested first because calling an empty std::function throws std::bad_function_call.
    if (platform_.capture_failure) platform_.capture_failure();
  }

 private:
  FakePlatform& platform_;
  int width_ = 0;
  int height_ = 0;
  mutable std::unique_ptr<Rgb24Copy> copy_;
};

class FakeJpegImage final : public JpegImage {
 public:
  explicit FakeJpegImage(FakePlatform& platform) : platform_(platform) {}
  ~FakeJpegImage() override { platform_.events.push_back("free jpeg"); }
  void SetQuality(std::uint8_t quality) override {
    // to_string turns the byte into a number, so 75 is logged as "quality 75" and not as a
    // character.
    platform_.Log("quality " + std::to_string(quality));
  }
  void SetProgressiveEncoding(bool progressive) override {
    platform_.Log(progressive ? "progressive on" : "progressive off");
  }
  void Assign(const CaptureBitmap& picture) override {
    // Asks the picture for its size and does not read its rows.
    platform_.Log("assign " + std::to_string(picture.Width()) + "x" +
                  std::to_string(picture.Height()));
  }
  // No file is touched here or in CheckFile; the path only goes into the log.
  void SaveToFile(const std::string& path) override { platform_.Log("save " + path); }
  void SaveToStandardOutput() override { platform_.Log("save to standard output"); }
  void CheckFile(const std::string& path) override { platform_.Log("check " + path); }

 private:
  FakePlatform& platform_;
};

// Defined down here because make_unique needs the complete fake class. If the logged step raises,
// no object is made, so no "free bitmap" follows.
inline std::unique_ptr<CaptureBitmap> FakePlatform::CreateCaptureBitmap() {
  Log("create bitmap");
  return std::make_unique<FakeCaptureBitmap>(*this);
}

inline std::unique_ptr<JpegImage> FakePlatform::CreateJpegImage() {
  Log("create jpeg");
  return std::make_unique<FakeJpegImage>(*this);
}

inline std::unique_ptr<ScreenDC> FakePlatform::GetScreenDC() {
  Log("get dc");
  return std::make_unique<FakeScreenDC>(*this);
}

}  // namespace trevask
