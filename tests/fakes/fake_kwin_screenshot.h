// A stand-in for KWin's screenshot service on a test's private bus, for what
// a real KWin cannot be made to do on purpose: close the pipe early, describe
// its picture wrongly, never answer. It owns org.kde.KWin.ScreenShot2 and
// answers CaptureScreen as the test says, from a thread of its own.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace trevask::testing {

struct FakeCaptureAnswer {
  enum class Kind {
    kPicture,  // the reply's entries, then `pixels` into the pipe
    kError,    // a D-Bus error
    kNothing,  // no reply at all, the pipe held open
  };
  Kind kind = Kind::kPicture;
  std::vector<std::pair<std::string, std::variant<std::uint32_t, std::string, double>>> entries;
  std::vector<std::uint8_t> pixels;
  // The write end stays open until the fake ends, as a KWin that stalls
  // between two writes would hold it.
  bool hold_pipe_open = false;
  std::string error_name;
  std::string error_message;
};

// What KWin 5.27 sends for a picture: its entries, and the pixels as given.
FakeCaptureAnswer KwinPicture(std::uint32_t qimage_format, std::uint32_t width,
                              std::uint32_t height, std::uint32_t stride,
                              std::vector<std::uint8_t> pixels);

// A CaptureScreen call as the fake received it.
struct FakeCaptureCall {
  std::string screen;
  std::map<std::string, bool> options;  // the boolean ones
  bool had_pipe = false;
};

class FakeKwinScreenShot {
 public:
  // Connects to the bus at `bus_address`, takes the service's name, and
  // answers every call with `answer`. Throws std::runtime_error when the
  // bus refuses.
  FakeKwinScreenShot(const std::string& bus_address, FakeCaptureAnswer answer);
  ~FakeKwinScreenShot();
  FakeKwinScreenShot(const FakeKwinScreenShot&) = delete;
  FakeKwinScreenShot& operator=(const FakeKwinScreenShot&) = delete;

  std::vector<FakeCaptureCall> Calls() const;

 private:
  static int OnCapture(sd_bus_message* call, void* data, sd_bus_error* error);
  void Answer(sd_bus_message* call);
  void Serve();

  FakeCaptureAnswer answer_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* object_ = nullptr;
  std::vector<sd_bus_message*> unanswered_;
  std::vector<int> held_pipes_;
  mutable std::mutex mutex_;
  std::vector<FakeCaptureCall> calls_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace trevask::testing
