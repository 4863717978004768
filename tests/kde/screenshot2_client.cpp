// A reference client for KWin's screenshot and output interfaces. The KDE
// tests compare Trevask with what it reads, so it shares no code with
// Trevask and keeps to the plainest use of each interface.
//
//   screenshot2_client capture SCREEN FILE.ppm [TIMEOUT_MS]
//       CaptureScreen on the session bus; prints the reply's metadata as
//       key=value lines and writes the pixels as a binary PPM.
//   screenshot2_client capture-workspace FILE.ppm [TIMEOUT_MS]
//       the same through CaptureWorkspace: every screen in one picture.
//   screenshot2_client capture-active-window FILE.ppm [TIMEOUT_MS]
//       the same through CaptureActiveWindow: the active window, whose id
//       the metadata holds (windowId).
//   screenshot2_client capture-window ID FILE.ppm [TIMEOUT_MS]
//       the same through CaptureWindow: the window of KWin's id ID.
//   screenshot2_client window-info ID [TIMEOUT_MS]
//       org.kde.KWin's getWindowInfo of the window ID, as key=value lines.
//   screenshot2_client script-objects [TIMEOUT_MS]
//       the objects of the scripts KWin has loaded, one path a line: the
//       numbered children of / (KWin 5) and those of /Scripting (KWin 6).
//   screenshot2_client order [TIMEOUT_MS]
//       the output names from kde_output_order_v1, one a line, primary first.
//   screenshot2_client outputs [TIMEOUT_MS]
//       "NAME X Y WIDTH HEIGHT" for every enabled kde_output_device_v2.
//   screenshot2_client set-primary NAME [TIMEOUT_MS]
//       makes NAME the first output through kde_output_management_v2.
//   screenshot2_client set-scale NAME SCALE [TIMEOUT_MS]
//       gives NAME that scale, leaving its place where it is.
//   screenshot2_client wait-ready [TIMEOUT_MS]
//       returns once ScreenShot2 can be introspected and the output order
//       is announced.
//
// Exit status: 0 done; 1 bad use or a local failure; 2 the compositor
// refused (the D-Bus error name is the first word on standard error);
// 3 no complete answer within the time limit.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bad use and local failures share status 1, so a caller can tell them apart only by what is
// written to standard error.
constexpr int kUsage = 1;
constexpr int kFailed = 1;
constexpr int kRefused = 2;
constexpr int kTimedOut = 3;

// Every wait takes its length from the same absolute deadline, so several steps in a row share one
// time limit instead of each starting a new one. With the deadline 250 ms ahead this gives 250;
// once it has passed, the negative difference is raised to 0.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The upper bound of one hour (3600000 ms) keeps the value well inside the int that poll()
  // takes. The lower bound matters as much, since poll() reads a negative timeout as "wait without
  // limit".
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// --- ScreenShot2 over D-Bus --------------------------------------------------

struct BusDeleter {
  // Flushes what is still queued, closes the connection and then drops the reference, so objects
  // that depend on the bus are declared after it and go first.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
// Dropping the slot that sd_bus_call_async handed out also cancels a reply callback that is still
// pending.
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// Sole owner of a file descriptor, with -1 meaning that it holds none. Copying is disabled because
// two owners of one number would close it twice, and the second close could hit an unrelated
// descriptor opened in between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  // Can be called early, as Capture does with the write end. Setting -1 afterwards makes the later
  // call from the destructor do nothing.
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// What one reply yielded. Capture hands its address to OnCaptureReply, so it must outlive the
// pending call; WindowInfo uses it merely as a place for ReadMetadata to write to. `metadata`
// keeps the order of the message, while `numbers` is for lookup by key.
struct CaptureReply {
  bool arrived = false;
  std::string error_name;  // empty on success
  std::string error_message;
  std::vector<std::pair<std::string, std::string>> metadata;  // as printed
  // Filled from the types u and t alone. A key sent as a signed i is printed like the others but
  // is missing here.
  std::map<std::string, std::uint64_t> numbers;               // the unsigned entries
};

// Reads an a{sv} of the reply into printable text; numbers are kept apart
// because the pixel layout depends on them.
int ReadMetadata(sd_bus_message* message, CaptureReply& reply) {
  // sd-bus reads a message in sequence, so each container has to be entered, read to its end and
  // left again. An error at any step is returned at once as a negative errno value, and entries
  // read before it stay in `reply`.
  int r = sd_bus_message_enter_container(message, 'a', "{sv}");
  if (r < 0) return r;
  // Returns above 0 for an entry entered, 0 at the end of the array and below 0 on error. That is
  // why r is tested once more after the loop.
  while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    // Points into the message's own memory and is valid as long as the message is; the containers
    // below store copies of it.
    const char* key = nullptr;
    if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    // The value is a variant, so its type is known only from the message. The peek puts the
    // variant's inner signature into `contents`, for example "u", which is needed both to enter
    // the variant and to choose the branch below.
    if ((r = sd_bus_message_peek_type(message, &type, &contents)) < 0) return r;
    if ((r = sd_bus_message_enter_container(message, 'v', contents)) < 0) return r;
    std::string text;
    if (std::strcmp(contents, "u") == 0) {
      std::uint32_t value = 0;
      r = sd_bus_message_read(message, "u", &value);
      reply.numbers[key] = value;
      text = std::to_string(value);
    } else if (std::strcmp(contents, "i") == 0) {
      std::int32_t value = 0;
      r = sd_bus_message_read(message, "i", &value);
      text = std::to_string(value);
    } else if (std::strcmp(contents, "t") == 0) {
      std::uint64_t value = 0;
      r = sd_bus_message_read(message, "t", &value);
      reply.numbers[key] = value;
      text = std::to_string(value);
    } else if (std::strcmp(contents, "d") == 0) {
      double value = 0;
      r = sd_bus_message_read(message, "d", &value);
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%g", value);
      text = buffer;
    } else if (std::strcmp(contents, "b") == 0) {
      // sd-bus stores a D-Bus boolean as an int; reading into a C++ bool would write past it.
      int value = 0;
      r = sd_bus_message_read(message, "b", &value);
      text = value ? "true" : "false";
    } else if (std::strcmp(contents, "s") == 0) {
      const char* value = nullptr;
      r = sd_bus_message_read(message, "s", &value);
      text = value;
    } else {
      // The value must be consumed even when it is not decoded, because a container cannot be left
      // while something in it is unread. An array of strings is printed as "<as>".
      r = sd_bus_message_skip(message, contents);
      text = std::string("<") + contents + ">";
    }
    if (r < 0) return r;
    reply.metadata.emplace_back(key, text);
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;  // v
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;  // e
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

// Runs from within sd_bus_process in Capture's loop, on the same thread, so `reply` needs no lock.
int OnCaptureReply(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& reply = *static_cast<CaptureReply*>(data);
  // Set before the outcome is known, so that an error or an unreadable reply also ends the wait.
  // Callers tell success from failure by `error_name`.
  reply.arrived = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
    reply.error_name = error->name ? error->name : "unknown";
    reply.error_message = error->message ? error->message : "";
    return 0;
  }
  // The reply did arrive but could not be parsed. Giving it an error name of its own sends Capture
  // down its error path, and the partly filled metadata is not used.
  if (ReadMetadata(message, reply) < 0) reply.error_name = "malformed-reply";
  return 0;
}

// One pixel of the QImage formats KWin sends, as 8-bit red, green, blue.
bool ToRgb(std::uint64_t format, const std::uint8_t* pixel, std::uint8_t* rgb) {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool premultiplied = false;
  // The two groups differ in byte order. A 32-bit value 0xAARRGGBB lies in little-endian memory as
  // B, G, R, A, whereas the 8888 formats are defined byte by byte as R, G, B, A.
  switch (format) {
    case 4:  // RGB32: 0xffRRGGBB in native (little) endian
    case 5:  // ARGB32
    case 6:  // ARGB32_Premultiplied
      b = pixel[0], g = pixel[1], r = pixel[2], a = pixel[3];
      // The fourth byte of this format carries no alpha, so whatever it holds is replaced by
      // opaque.
      if (format == 4) a = 255;
      premultiplied = format == 6;
      break;
    case 16:  // RGBX8888: bytes R, G, B, X
    case 17:  // RGBA8888
    case 18:  // RGBA8888_Premultiplied
      r = pixel[0], g = pixel[1], b = pixel[2], a = pixel[3];
      if (format == 16) a = 255;
      premultiplied = format == 18;
      break;
    default:
      return false;
  }
  // Premultiplied colours were scaled by alpha and are scaled back here; opaque pixels need no
  // change. The alpha itself is then dropped, since PPM has no place for it.
  if (premultiplied && a != 255) {
    const auto undo = [a](std::uint8_t c) {
      // Adding a / 2 rounds to the nearest value: c = 64 with a = 128 gives (16320 + 64) / 128 =
      // 128. A colour larger than its alpha would exceed 255 and is capped, and a = 0 gives black
      // instead of a division by zero.
      return a == 0 ? std::uint8_t{0}
                    : static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
    };
    r = undo(r), g = undo(g), b = undo(b);
  }
  rgb[0] = r, rgb[1] = g, rgb[2] = b;
  return true;
}

// Relies on two checks made by Capture: the four keys exist, so at() does not throw, and `data`
// holds exactly stride x height bytes. The whole picture is converted before the file is opened,
// so an unsupported format leaves an existing file untouched.
int WritePpm(const char* path, const CaptureReply& reply, const std::vector<std::uint8_t>& data) {
  const std::uint64_t width = reply.numbers.at("width");
  const std::uint64_t height = reply.numbers.at("height");
  const std::uint64_t stride = reply.numbers.at("stride");
  const std::uint64_t format = reply.numbers.at("format");
  // With stride at least width x 4, the last pixel of a row ends inside that row, which keeps the
  // reads below within `data`.
  if (stride < width * 4) {
    std::fprintf(stderr, "stride %llu is less than 4 x width\n",
                 static_cast<unsigned long long>(stride));
    return kFailed;
  }
  std::vector<std::uint8_t> rgb(width * height * 3);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      // Source rows may have padding, target rows have none. For width 2 and stride 12, the pixel
      // x = 1, y = 1 is read from offset 12 + 4 = 16 and written to offset (2 + 1) * 3 = 9.
      if (!ToRgb(format, &data[y * stride + x * 4], &rgb[(y * width + x) * 3])) {
        std::fprintf(stderr, "QImage format %llu is not handled\n",
                     static_cast<unsigned long long>(format));
        return kFailed;
      }
    }
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "wb"), &std::fclose);
  if (!file) {
    std::perror(path);
    return kFailed;
  }
  std::fprintf(file.get(), "P6\n%llu %llu\n255\n", static_cast<unsigned long long>(width),
               static_cast<unsigned long long>(height));
  if (std::fwrite(rgb.data(), 1, rgb.size(), file.get()) != rgb.size()) return kFailed;
  // Closed by hand because buffered bytes may be written only now, and a full disk would show up
  // here. release() keeps the unique_ptr from closing the file a second time.
  return std::fclose(file.release()) == 0 ? 0 : kFailed;
}

// `method` (CaptureScreen, CaptureWindow, ...) of `screen`, a screen's name
// or a window's id; with none, of what the method takes without one (the
// workspace, the active window).
int Capture(const char* method, const char* screen, const char* path, Clock::time_point deadline) {
  // Sends the call with the write end of a pipe, then collects the D-Bus reply and the pixel bytes
  // in one loop, since either may finish first. The capture is complete once the reply has arrived
  // and the pipe has reached its end. Only then are sizes checked and the picture written.
  sd_bus* raw_bus = nullptr;
  int r = sd_bus_open_user(&raw_bus);
  if (r < 0) {
    std::fprintf(stderr, "cannot connect to the session bus: %s\n", std::strerror(-r));
    return kFailed;
  }
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);

  int pipe_fds[2];
  // Non-blocking reads let the loop below empty the pipe and return to the bus; a blocking read
  // would hold up the reply. O_CLOEXEC keeps the descriptors out of any program started through
  // exec.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return kFailed;
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  sd_bus_message* raw_call = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &raw_call, "org.kde.KWin",
                                     "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                                     method);
  if (r < 0) return kFailed;
  std::unique_ptr<sd_bus_message, MessageDeleter> call(raw_call);
  // The string comes first in the signature. With it the call is "sa{sv}h", without it "a{sv}h",
  // which is how one function serves the methods with and without a target.
  if (screen != nullptr) r = sd_bus_message_append(call.get(), "s", screen);
  if (r >= 0) {
    // After the signature come the number of dictionary entries, then key, variant type and value
    // for each of the two, and last the descriptor. The entry count must match the entries that
    // follow, because the variable arguments are not checked by the compiler.
    r = sd_bus_message_append(call.get(), "a{sv}h", 2, "include-cursor", "b", 0,
                              "native-resolution", "b", 1, write_end.Get());
  }
  if (r < 0) {
    std::fprintf(stderr, "cannot build the call: %s\n", std::strerror(-r));
    return kFailed;
  }
  CaptureReply reply;
  sd_bus_slot* raw_slot = nullptr;
  // sd-bus counts in microseconds, so 10000 ms become 10000000.
  const auto timeout = static_cast<std::uint64_t>(MillisecondsLeft(deadline)) * 1000u;
  r = sd_bus_call_async(bus.get(), &raw_slot, call.get(), OnCaptureReply, &reply, timeout);
  if (r < 0) {
    std::fprintf(stderr, "cannot send the call: %s\n", std::strerror(-r));
    return kFailed;
  }
  // Declared after `reply`, therefore destroyed before it. On an early return the callback is
  // cancelled while the object it would write to still exists.
  std::unique_ptr<sd_bus_slot, SlotDeleter> slot(raw_slot);
  // The message holds its own copy of the write end until it is sent; ours
  // must go, or the pipe never reaches end of file.
  call.reset();
  write_end.Reset();

  // KWin answers first and writes the pixels afterwards from another thread,
  // but a full pipe must never stall it, so both are served together.
  std::vector<std::uint8_t> data;
  bool end_of_pixels = false;
  while (!(reply.arrived && end_of_pixels)) {
    // Handles one piece of work per call, which includes sending the queued method call and
    // running OnCaptureReply, and returns 0 when nothing is left to do without waiting.
    while ((r = sd_bus_process(bus.get(), nullptr)) > 0) {
    }
    if (r < 0) {
      std::fprintf(stderr, "bus failure: %s\n", std::strerror(-r));
      return kFailed;
    }
    if (reply.arrived && end_of_pixels) break;
    // After an error no pixels are to be expected, so the end of the pipe is not waited for.
    if (reply.arrived && !reply.error_name.empty()) break;
    if (!end_of_pixels) {
      std::uint8_t chunk[65536];
      ssize_t n = 0;
      while ((n = ::read(read_end.Get(), chunk, sizeof chunk)) > 0) {
        data.insert(data.end(), chunk, chunk + n);
      }
      // A read of 0 means that no write end is open any more, which is the only mark for the end
      // of the pixels. EAGAIN means the pipe is empty for now, and EINTR is simply tried again on
      // the next pass.
      if (n == 0) end_of_pixels = true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return kFailed;
      if (end_of_pixels && reply.arrived) break;
    }
    // Tested after the bus and the pipe have been served, so a result that is already there counts
    // even if the time has just run out.
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      std::fprintf(
          stderr, "timeout: %s after %zu bytes\n",
          reply.arrived ? "the reply came but the pixels did not end" : "no reply from KWin",
          data.size());
      return kTimedOut;
    }
    // Built anew on each pass because both entries change: the bus asks for POLLOUT only while it
    // has something to send, and poll() skips an entry whose descriptor is -1. Without that skip,
    // a pipe at its end would wake poll() at once, again and again.
    pollfd waits[2] = {{.fd = sd_bus_get_fd(bus.get()),
                        .events = static_cast<short>(sd_bus_get_events(bus.get())),
                        .revents = 0},
                       {.fd = end_of_pixels ? -1 : read_end.Get(), .events = POLLIN, .revents = 0}};
    int wait_ms = left;
    std::uint64_t bus_deadline = 0;  // CLOCK_MONOTONIC microseconds, as sd-bus keeps time
    // sd-bus acts on its own time limits only inside sd_bus_process, so poll() must wake up for
    // them. The value is an absolute time, and UINT64_MAX stands for no limit.
    if (sd_bus_get_timeout(bus.get(), &bus_deadline) > 0 && bus_deadline != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const auto now_us = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                          static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
      const std::uint64_t bus_left_ms =
          bus_deadline > now_us ? (bus_deadline - now_us + 999) / 1000 : 0;
      // The remaining microseconds were rounded up: 1500 become (1500 + 999) / 1000 = 2 ms.
      // Rounding down would wake poll() too early and, in the last millisecond, make the loop spin
      // with a wait of 0.
      wait_ms = static_cast<int>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(wait_ms), bus_left_ms));
    }
    if (::poll(waits, 2, wait_ms) < 0 && errno != EINTR) return kFailed;
  }
  if (!reply.error_name.empty()) {
    std::fprintf(stderr, "%s %s\n", reply.error_name.c_str(), reply.error_message.c_str());
    // sd-bus reports its own time limit as an error reply.
    if (reply.error_name == "org.freedesktop.DBus.Error.NoReply" ||
        reply.error_name == "org.freedesktop.DBus.Error.Timeout") {
      return kTimedOut;
    }
    return kRefused;
  }
  // Printed before the checks below, so the metadata and the byte count can be seen even when the
  // picture is then rejected.
  for (const auto& [key, value] : reply.metadata)
    std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::printf("bytes=%zu\n", data.size());
  // WritePpm looks these four up with at(), which throws on a missing key; this loop turns that
  // case into a message and a normal exit status.
  for (const char* key : {"width", "height", "stride", "format"}) {
    if (!reply.numbers.contains(key)) {
      std::fprintf(stderr, "the reply has no unsigned %s\n", key);
      return kFailed;
    }
  }
  // Counts whole rows with their padding. For a stride of 7680 and a height of 1080 that is
  // 8294400 bytes; fewer means a cut-off picture, and WritePpm would read past the end.
  const std::uint64_t expected = reply.numbers["stride"] * reply.numbers["height"];
  if (data.size() != expected) {
    std::fprintf(stderr, "read %zu bytes, stride x height is %llu\n", data.size(),
                 static_cast<unsigned long long>(expected));
    return kFailed;
  }
  return WritePpm(path, reply, data);
}

// A method call of org.kde.KWin, with one string argument where `argument`
// is given; the reply, or none with the cause on standard error.
std::unique_ptr<sd_bus_message, MessageDeleter> CallKwin(sd_bus* bus, const char* path,
                                                         const char* interface, const char* member,
                                                         const char* argument,
                                                         Clock::time_point deadline) {
  sd_bus_message* raw_call = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw_call, "org.kde.KWin", path, interface, member) < 0) {
    return nullptr;
  }
  std::unique_ptr<sd_bus_message, MessageDeleter> call(raw_call);
  if (argument != nullptr && sd_bus_message_append(call.get(), "s", argument) < 0) return nullptr;
  sd_bus_message* raw_reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // sd-bus takes a limit of 0 as its default, which is far longer, so an expired deadline is
  // passed on as 1 ms.
  const auto timeout = static_cast<std::uint64_t>(std::max(1, MillisecondsLeft(deadline))) * 1000u;
  const int r = sd_bus_call(bus, call.get(), timeout, &error, &raw_reply);
  if (r < 0) {
    // The D-Bus error name is there when a peer or sd-bus filled it in; otherwise the text for the
    // errno value is printed in its place. This has to happen before sd_bus_error_free releases
    // both strings.
    std::fprintf(stderr, "%s %s\n", error.name != nullptr ? error.name : std::strerror(-r),
                 error.message != nullptr ? error.message : "");
  }
  sd_bus_error_free(&error);
  // The caller owns the reply. Strings read from it point into it, so it must be kept for as long
  // as they are used.
  return std::unique_ptr<sd_bus_message, MessageDeleter>(r < 0 ? nullptr : raw_reply);
}

int WindowInfo(const char* id, Clock::time_point deadline) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_user(&raw_bus) < 0) return kFailed;
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);
  // getWindowInfo returns an a{sv} like the one of a capture, which is why ReadMetadata can parse
  // it too.
  const auto reply = CallKwin(bus.get(), "/KWin", "org.kde.KWin", "getWindowInfo", id, deadline);
  if (!reply) return kRefused;
  CaptureReply info;
  if (ReadMetadata(reply.get(), info) < 0) return kFailed;
  for (const auto& [key, value] : info.metadata) std::printf("%s=%s\n", key.c_str(), value.c_str());
  return 0;
}

// The names of the child nodes in an introspection's XML.
std::vector<std::string> ChildNodes(const std::string& xml) {
  std::vector<std::string> names;
  static constexpr const char* kNode = "<node name=\"";
  // A plain text search that relies on this exact spelling of the tag, with the name as first
  // attribute in double quotes. From <node name="12"/> it takes "12"; an outer <node> without a
  // name does not match.
  for (std::size_t at = xml.find(kNode); at != std::string::npos; at = xml.find(kNode, at)) {
    at += std::strlen(kNode);
    names.push_back(xml.substr(at, xml.find('"', at) - at));
  }
  return names;
}

int ScriptObjects(Clock::time_point deadline) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_user(&raw_bus) < 0) return kFailed;
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);
  // Both places are asked whichever KWin version is running, and a failed call to either ends the
  // command with kFailed.
  for (const std::string parent : {"/", "/Scripting"}) {
    const auto reply = CallKwin(bus.get(), parent.c_str(), "org.freedesktop.DBus.Introspectable",
                                "Introspect", nullptr, deadline);
    const char* xml = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "s", &xml) < 0) return kFailed;
    for (const std::string& name : ChildNodes(xml)) {
      // The root also has children such as "org", so only names made of digits count there. Below
      // /Scripting no such filter is applied.
      const bool numbered = name.find_first_not_of("0123456789") == std::string::npos;
      if (parent == "/" && numbered) std::printf("/%s\n", name.c_str());
      if (parent == "/Scripting") std::printf("/Scripting/%s\n", name.c_str());
    }
  }
  return 0;
}

// --- Output order and management over Wayland -------------------------------

// Reads and dispatches what the compositor has sent, waiting no later than
// the deadline; false on a broken connection or when time ran out.
bool DispatchUntil(wl_display* display, Clock::time_point deadline) {
  // libwayland refuses to prepare a read while events are still queued, so these are dispatched
  // first. Once the call succeeds, the read must be either carried out or cancelled, and the
  // return paths below keep to that.
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  // Requests have to leave before the wait, or the compositor would have nothing to answer. EAGAIN
  // means that the socket is full for now; the rest stays buffered and goes out with a later
  // flush.
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd wait{.fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0};
  // With no time left this is a poll of 0 ms, which still picks up data that is already waiting.
  if (::poll(&wait, 1, MillisecondsLeft(deadline)) <= 0) {
    wl_display_cancel_read(display);
    return false;
  }
  // Ends the prepared read even when it fails, so no cancel belongs here. It merely queues the
  // events; the listeners run in the dispatch that follows.
  if (wl_display_read_events(display) < 0) return false;
  return wl_display_dispatch_pending(display) >= 0;
}

bool RoundTrip(wl_display* display, Clock::time_point deadline) {
  bool done = false;
  static const wl_callback_listener kListener = {
      .done = [](void* data, wl_callback* callback, std::uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(callback);
      }};
  // The compositor answers a sync after it has handled the requests sent before it, and events
  // arrive in order. Once `done` is set, the events those requests caused have therefore been
  // dispatched as well.
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &kListener, &done);
  while (!done) {
    if (!DispatchUntil(display, deadline)) {
      wl_callback_destroy(callback);
      return false;
    }
  }
  return true;
}

struct Mode {
  int width = 0;
  int height = 0;
};

// State of one output, filled in by kDeviceListener. `current` is a key into Globals::modes and
// remains null until the compositor names a mode.
struct Device {
  kde_output_device_v2* proxy = nullptr;
  std::string name;
  int x = 0;
  int y = 0;
  bool enabled = false;
  kde_output_device_mode_v2* current = nullptr;
};

// The Wayland objects of one connection and the state their listeners collect. Listeners hold its
// address, so it cannot be copied and must stay in place while events are dispatched. It has to be
// destroyed before its display, which is why callers declare the display first.
struct Globals {
  wl_registry* registry = nullptr;
  kde_output_order_v1* order = nullptr;
  kde_output_management_v2* management = nullptr;
  kde_output_configuration_v2* configuration = nullptr;
  // Held by pointer because each Device is the user data of its own listener; growth of the vector
  // moves the pointers and leaves the Device objects where they are.
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<kde_output_device_mode_v2*> mode_objects;  // as the devices announced them
  std::map<kde_output_device_mode_v2*, Mode> modes;
  // Names gather here until the `done` event moves them to `order_names`, so readers do not see
  // half an order.
  std::vector<std::string> pending_order;
  std::vector<std::string> order_names;
  bool order_done = false;
  // 0 means that no verdict has come yet, and the loops in RunOutputs wait for it to change.
  int configuration_result = 0;  // 1 applied, -1 failed

  Globals() = default;
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;
  // Every object goes before the display is disconnected: libwayland frees
  // only what the client destroys, and a sanitizer build counts the rest.
  ~Globals() {
    if (configuration != nullptr) kde_output_configuration_v2_destroy(configuration);
    for (kde_output_device_mode_v2* mode : mode_objects) kde_output_device_mode_v2_destroy(mode);
    for (const auto& device : devices) kde_output_device_v2_destroy(device->proxy);
    if (management != nullptr) kde_output_management_v2_destroy(management);
    if (order != nullptr) kde_output_order_v1_destroy(order);
    if (registry != nullptr) wl_registry_destroy(registry);
  }
};

// libwayland aborts the program when an event arrives whose listener entry is null, so events of
// no interest need a function too.
void Ignore() {}

const kde_output_device_mode_v2_listener kModeListener = {
    .size =
        [](void* data, kde_output_device_mode_v2* mode, int32_t width, int32_t height) {
          static_cast<Globals*>(data)->modes[mode] = {width, height};
        },
    .refresh = [](void*, kde_output_device_mode_v2*, int32_t) { Ignore(); },
    .preferred = [](void*, kde_output_device_mode_v2*) { Ignore(); },
    .removed = [](void*, kde_output_device_mode_v2*) { Ignore(); },
};

// A device's listener data is its Device, which has no link to Globals, so the `mode` handler gets
// there through this pointer. LoadOutputs sets it before the first dispatch.
Globals* g_globals = nullptr;  // for the mode objects that devices announce

const kde_output_device_v2_listener kDeviceListener = {
    .geometry =
        [](void* data, kde_output_device_v2*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
           const char*, const char*,
           int32_t) { static_cast<Device*>(data)->x = x, static_cast<Device*>(data)->y = y; },
    .current_mode =
        [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
          static_cast<Device*>(data)->current = mode;
        },
    .mode =
        [](void*, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
          // The compositor creates the mode object with this event and sends its size afterwards.
          // The listener is added right here, since events dispatched before it is attached would
          // be lost. The object is also recorded, because the client has to destroy it.
          g_globals->mode_objects.push_back(mode);
          kde_output_device_mode_v2_add_listener(mode, &kModeListener, g_globals);
        },
    .done = [](void*, kde_output_device_v2*) { Ignore(); },
    .scale = [](void*, kde_output_device_v2*, wl_fixed_t) { Ignore(); },
    .edid = [](void*, kde_output_device_v2*, const char*) { Ignore(); },
    .enabled = [](void* data, kde_output_device_v2*,
                  int32_t enabled) { static_cast<Device*>(data)->enabled = enabled != 0; },
    .uuid = [](void*, kde_output_device_v2*, const char*) { Ignore(); },
    .serial_number = [](void*, kde_output_device_v2*, const char*) { Ignore(); },
    .eisa_id = [](void*, kde_output_device_v2*, const char*) { Ignore(); },
    .capabilities = [](void*, kde_output_device_v2*, uint32_t) { Ignore(); },
    .overscan = [](void*, kde_output_device_v2*, uint32_t) { Ignore(); },
    .vrr_policy = [](void*, kde_output_device_v2*, uint32_t) { Ignore(); },
    .rgb_range = [](void*, kde_output_device_v2*, uint32_t) { Ignore(); },
    .name = [](void* data, kde_output_device_v2*,
               const char* name) { static_cast<Device*>(data)->name = name; },
};

const kde_output_order_v1_listener kOrderListener = {
    .output =
        [](void* data, kde_output_order_v1*, const char* name) {
          static_cast<Globals*>(data)->pending_order.emplace_back(name);
        },
    .done =
        [](void* data, kde_output_order_v1*) {
          auto& globals = *static_cast<Globals*>(data);
          // Takes over the finished list in one step. A moved-from vector has no guaranteed
          // content, so it is cleared before it collects the next order, which would otherwise
          // possibly start with old names.
          globals.order_names = std::move(globals.pending_order);
          globals.pending_order.clear();
          globals.order_done = true;
        },
};

const kde_output_configuration_v2_listener kConfigurationListener = {
    .applied =
        [](void* data, kde_output_configuration_v2*) {
          static_cast<Globals*>(data)->configuration_result = 1;
        },
    .failed =
        [](void* data, kde_output_configuration_v2*) {
          static_cast<Globals*>(data)->configuration_result = -1;
        },
};

const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry* registry, uint32_t name, const char* interface,
           uint32_t version) {
          auto& globals = *static_cast<Globals*>(data);
          if (std::strcmp(interface, kde_output_order_v1_interface.name) == 0) {
            // The versions bound in this handler are fixed, even if the compositor offers more. It
            // then sends no events newer than the bound version, for which the listeners above
            // have no entry. Interfaces that are too old are passed over, and the later code meets
            // a null pointer or a shorter device list.
            globals.order = static_cast<kde_output_order_v1*>(
                wl_registry_bind(registry, name, &kde_output_order_v1_interface, 1));
            kde_output_order_v1_add_listener(globals.order, &kOrderListener, &globals);
          } else if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0 &&
                     version >= 2) {
            auto device = std::make_unique<Device>();
            device->proxy = static_cast<kde_output_device_v2*>(
                wl_registry_bind(registry, name, &kde_output_device_v2_interface, 2));
            kde_output_device_v2_add_listener(device->proxy, &kDeviceListener, device.get());
            globals.devices.push_back(std::move(device));
          } else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0 &&
                     version >= 3) {
            globals.management = static_cast<kde_output_management_v2*>(
                wl_registry_bind(registry, name, &kde_output_management_v2_interface, 3));
          }
        },
    .global_remove = [](void*, wl_registry*, uint32_t) { Ignore(); },
};

struct DisplayDeleter {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

// Binds the output globals and waits for their state and the first order.
int LoadOutputs(wl_display* display, Globals& globals, Clock::time_point deadline) {
  // Must precede the round trips, in which the `mode` events are dispatched.
  g_globals = &globals;
  globals.registry = wl_display_get_registry(display);
  wl_registry_add_listener(globals.registry, &kRegistryListener, &globals);
  // The first round trip announces the globals, the second their state.
  if (!RoundTrip(display, deadline) || !RoundTrip(display, deadline)) return kTimedOut;
  if (globals.order == nullptr) {
    std::fprintf(stderr, "the compositor has no kde_output_order_v1\n");
    return kFailed;
  }
  // The order is waited for separately, because `done` may come later than the two round trips.
  while (!globals.order_done) {
    if (!DispatchUntil(display, deadline)) return kTimedOut;
  }
  return 0;
}

// `output` is the output to change, `scale` the scale for set-scale.
int RunOutputs(const std::string& mode, const char* output, double scale,
               Clock::time_point deadline) {
  // Null for "order" and "outputs", which return before it is read.
  const char* primary = output;
  std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
  if (!display) {
    std::fprintf(stderr, "cannot connect to the Wayland display\n");
    return kFailed;
  }
  // Declared after `display`, so its destructor can still use the connection on any return below.
  Globals globals;
  if (const int status = LoadOutputs(display.get(), globals, deadline); status != 0) return status;

  if (mode == "order") {
    for (const std::string& name : globals.order_names) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (mode == "outputs") {
    for (const auto& device : globals.devices) {
      if (!device->enabled) continue;
      // A device without a known current mode yields a default entry here and is printed with a
      // size of 0 x 0.
      const Mode size = globals.modes[device->current];
      std::printf("%s %d %d %d %d\n", device->name.c_str(), device->x, device->y, size.width,
                  size.height);
    }
    return 0;
  }

  if (globals.management == nullptr) {
    std::fprintf(stderr, "the compositor has no kde_output_management_v2 version 3\n");
    return kFailed;
  }
  if (mode == "set-scale") {
    // Searches the devices themselves and not the order, so a disabled output is found too.
    const auto device =
        std::find_if(globals.devices.begin(), globals.devices.end(),
                     [output](const auto& candidate) { return candidate->name == output; });
    if (device == globals.devices.end()) {
      std::fprintf(stderr, "no output named %s\n", output);
      return kFailed;
    }
    // Stored in Globals so that its destructor frees it on each return path. The listener is
    // attached before `apply`, as the verdict comes back as an event on this object.
    globals.configuration = kde_output_management_v2_create_configuration(globals.management);
    kde_output_configuration_v2_add_listener(globals.configuration, &kConfigurationListener,
                                             &globals);
    // Wayland's fixed-point numbers count in steps of 1/256: a scale of 1.25 is sent as 320.
    kde_output_configuration_v2_scale(globals.configuration, (*device)->proxy,
                                      wl_fixed_from_double(scale));
    kde_output_configuration_v2_apply(globals.configuration);
    while (globals.configuration_result == 0) {
      if (!DispatchUntil(display.get(), deadline)) return kTimedOut;
    }
    if (globals.configuration_result < 0) {
      std::fprintf(stderr, "the compositor refused the scale\n");
      return kRefused;
    }
    return 0;
  }

  // set-primary: the compositor takes a new order only when it names every
  // enabled output, so the others keep their places behind the new first.
  std::vector<Device*> ranked;
  // The outer loop runs over the names, so `ranked` follows the current order and not the one in
  // which the devices were announced.
  for (const std::string& name : globals.order_names) {
    for (const auto& device : globals.devices) {
      if (device->enabled && device->name == name) ranked.push_back(device.get());
    }
  }
  const auto wanted = std::find_if(ranked.begin(), ranked.end(), [primary](const Device* device) {
    return device->name == primary;
  });
  if (wanted == ranked.end()) {
    std::fprintf(stderr, "no enabled output named %s\n", primary);
    return kFailed;
  }
  // Moves the wanted output to the front and shifts those before it back by one: from A, B, C with
  // C wanted comes C, A, B. If it is first already, nothing moves and the same order is sent
  // again.
  std::rotate(ranked.begin(), wanted, wanted + 1);
  kde_output_configuration_v2* configuration =
      kde_output_management_v2_create_configuration(globals.management);
  globals.configuration = configuration;
  kde_output_configuration_v2_add_listener(configuration, &kConfigurationListener, &globals);
  // Priorities start at 1 for the first output, so C, A, B receive 1, 2 and 3.
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    kde_output_configuration_v2_set_priority(configuration, ranked[i]->proxy,
                                             static_cast<uint32_t>(i + 1));
  }
  kde_output_configuration_v2_apply(configuration);
  while (globals.configuration_result == 0) {
    if (!DispatchUntil(display.get(), deadline)) return kTimedOut;
  }
  if (globals.configuration_result < 0) {
    std::fprintf(stderr, "the compositor refused the new order\n");
    return kRefused;
  }
  return 0;
}

// Unlike CallKwin it prints nothing on failure, since WaitReady calls it repeatedly while KWin is
// still starting. It opens a new connection on each call.
bool ScreenShot2Introspectable(Clock::time_point deadline) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_user(&raw_bus) < 0) return false;
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);
  sd_bus_message* raw_call = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw_call, "org.kde.KWin",
                                     "/org/kde/KWin/ScreenShot2",
                                     "org.freedesktop.DBus.Introspectable", "Introspect") < 0) {
    return false;
  }
  std::unique_ptr<sd_bus_message, MessageDeleter> call(raw_call);
  sd_bus_message* raw_reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const auto timeout = static_cast<std::uint64_t>(std::max(1, MillisecondsLeft(deadline))) * 1000u;
  const int r = sd_bus_call(bus.get(), call.get(), timeout, &error, &raw_reply);
  sd_bus_error_free(&error);
  if (r < 0) return false;
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(raw_reply);
  const char* xml = nullptr;
  // The quotes are part of the search text, so a longer interface name that merely begins the same
  // way does not match.
  return sd_bus_message_read(reply.get(), "s", &xml) >= 0 &&
         std::strstr(xml, "\"org.kde.KWin.ScreenShot2\"") != nullptr;
}

// KWin registers its D-Bus services as its effects load, after its Wayland
// socket appears; both are needed before a test may begin.
int WaitReady(Clock::time_point deadline) {
  while (true) {
    if (ScreenShot2Introspectable(deadline)) {
      // Each attempt starts with a new connection and an empty Globals, so nothing remains from
      // one that failed halfway.
      std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
      Globals globals;
      // The order may be announced without any names while there are no outputs yet; that does not
      // count as ready and leads to another attempt.
      if (display && LoadOutputs(display.get(), globals, deadline) == 0 &&
          !globals.order_names.empty()) {
        return 0;
      }
    }
    // Checked after the attempt, so at least one is made even with a limit of 0. Between attempts
    // the loop pauses for 50 ms, or for the time left if that is shorter.
    if (MillisecondsLeft(deadline) == 0) {
      std::fprintf(stderr, "timeout: KWin's ScreenShot2 and output order did not appear\n");
      return kTimedOut;
    }
    ::poll(nullptr, 0, std::min(50, MillisecondsLeft(deadline)));
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: screenshot2_client capture SCREEN FILE.ppm [TIMEOUT_MS]\n"
               "       screenshot2_client capture-workspace FILE.ppm [TIMEOUT_MS]\n"
               "       screenshot2_client capture-active-window FILE.ppm [TIMEOUT_MS]\n"
               "       screenshot2_client capture-window ID FILE.ppm [TIMEOUT_MS]\n"
               "       screenshot2_client window-info ID [TIMEOUT_MS]\n"
               "       screenshot2_client script-objects [TIMEOUT_MS]\n"
               "       screenshot2_client order|outputs [TIMEOUT_MS]\n"
               "       screenshot2_client set-primary NAME [TIMEOUT_MS]\n"
               "       screenshot2_client set-scale NAME SCALE [TIMEOUT_MS]\n"
               "       screenshot2_client wait-ready [TIMEOUT_MS]\n");
  return kUsage;
}

// `index` is the place right after the fixed arguments of a command. For "capture DP-1 a.ppm 500"
// argc is 5 and index 4, which gives 500 ms; without the last argument index equals argc and 10
// seconds apply. Text that is not a number is read as 0, a deadline that has already been reached.
Clock::time_point DeadlineFrom(int argc, char** argv, int index) {
  const long milliseconds = index < argc ? std::strtol(argv[index], nullptr, 10) : 10000;
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

// Picks the command by its name and argument count. A known command with too few arguments matches
// no branch and ends in Usage like an unknown one.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "capture" && argc >= 4) {
    return Capture("CaptureScreen", argv[2], argv[3], DeadlineFrom(argc, argv, 4));
  }
  if (mode == "capture-workspace" && argc >= 3) {
    return Capture("CaptureWorkspace", nullptr, argv[2], DeadlineFrom(argc, argv, 3));
  }
  if (mode == "capture-active-window" && argc >= 3) {
    return Capture("CaptureActiveWindow", nullptr, argv[2], DeadlineFrom(argc, argv, 3));
  }
  if (mode == "capture-window" && argc >= 4) {
    // The window id travels in the same string parameter that holds the screen name for "capture".
    return Capture("CaptureWindow", argv[2], argv[3], DeadlineFrom(argc, argv, 4));
  }
  if (mode == "window-info" && argc >= 3) return WindowInfo(argv[2], DeadlineFrom(argc, argv, 3));
  if (mode == "script-objects") return ScriptObjects(DeadlineFrom(argc, argv, 2));
  if ((mode == "order" || mode == "outputs") && argc >= 2) {
    // The scale of 1 is a filler; RunOutputs reads it for "set-scale" alone.
    return RunOutputs(mode, nullptr, 1, DeadlineFrom(argc, argv, 2));
  }
  if (mode == "wait-ready") return WaitReady(DeadlineFrom(argc, argv, 2));
  if (mode == "set-primary" && argc >= 3) {
    return RunOutputs(mode, argv[2], 1, DeadlineFrom(argc, argv, 3));
  }
  if (mode == "set-scale" && argc >= 4) {
    return RunOutputs(mode, argv[2], std::strtod(argv[3], nullptr), DeadlineFrom(argc, argv, 4));
  }
  return Usage();
}
