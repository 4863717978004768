#include "platform/kwin/kwin_screenshot.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "interfaces/errors.h"
#include "interfaces/picture_memory.h"
#include "platform/kwin/qimage_format.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

constexpr const char* kPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* kInterface = "org.kde.KWin.ScreenShot2";
// The most an unprivileged process may ask for by default
// (/proc/sys/fs/pipe-max-size).
constexpr int kPipeSize = 1 << 20;

// The picture's bytes as they came through the pipe.
// Picture memory (huge pages where the system gives them): the pipe's
// bytes land in a few large pages instead of faulting in 4 KiB at a time.
class PipedPicture final : public FrameMemory {
 public:
  explicit PipedPicture(std::size_t size) : memory_(size) {
    if (memory_.Missing()) throw EOutOfResources(SystemErrorMessage(ENOMEM));
  }
  std::uint8_t* Data() const { return memory_.Data(); }

 private:
  PictureMemory memory_;
};

// What KWin's reply says of the picture. KWin adds entries of its own
// ("scale", "screen", ...), which are not needed: the picture is asked for
// in device pixels, so its size is all there is to it.
struct PictureDescription {
  std::optional<std::string> type;
  std::string window_id;  // of a window's picture
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> stride;
  std::optional<std::uint32_t> format;
};

[[noreturn]] void RaiseUnreadableReply(int negative_errno) {
  throw EScreenUnavailable("KWin's reply to the screenshot call cannot be read: " +
                           SystemErrorMessage(-negative_errno));
}

void Check(int result) {
  if (result < 0) RaiseUnreadableReply(result);
}

// Reads the a{sv} of the reply. An entry of another type than KWin gives
// its own is left out, as if it were not there.
PictureDescription ReadDescription(sd_bus_message* reply) {
  PictureDescription description;
  Check(sd_bus_message_enter_container(reply, 'a', "{sv}"));
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
    const char* key = nullptr;
    Check(sd_bus_message_read(reply, "s", &key));
    const char* contents = nullptr;
    Check(sd_bus_message_peek_type(reply, nullptr, &contents));
    const std::string_view name(key);
    std::optional<std::uint32_t>* number = name == "width"    ? &description.width
                                           : name == "height" ? &description.height
                                           : name == "stride" ? &description.stride
                                           : name == "format" ? &description.format
                                                              : nullptr;
    if (number != nullptr && std::strcmp(contents, "u") == 0) {
      std::uint32_t value = 0;
      Check(sd_bus_message_read(reply, "v", "u", &value));
      *number = value;
    } else if ((name == "type" || name == "windowId") && std::strcmp(contents, "s") == 0) {
      const char* value = nullptr;
      Check(sd_bus_message_read(reply, "v", "s", &value));
      if (name == "type") {
        description.type = value;
      } else {
        description.window_id = value;
      }
    } else {
      Check(sd_bus_message_skip(reply, "v"));
    }
    Check(sd_bus_message_exit_container(reply));
  }
  Check(entered);
  Check(sd_bus_message_exit_container(reply));
  return description;
}

std::uint32_t Required(const std::optional<std::uint32_t>& value, const char* name) {
  if (!value) throw EScreenUnavailable(std::string("KWin's reply gives no ") + name);
  return *value;
}

// Reads exactly `size` bytes from the non-blocking `fd` into `to`.
void ReadExactly(int fd, std::uint8_t* to, std::size_t size, Deadline deadline) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, to + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      throw EScreenUnavailable("KWin closed the pipe after " + std::to_string(got) + " of the " +
                               std::to_string(size) + " bytes of the picture");
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      throw EScreenUnavailable("The picture from KWin cannot be read: " +
                               SystemErrorMessage(errno));
    }
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, MillisecondsLeft(deadline));
    if (ready == 0) {
      throw EScreenUnavailable("KWin had sent " + std::to_string(got) + " of the " +
                               std::to_string(size) + " bytes of the picture when time ran out");
    }
    if (ready < 0 && errno != EINTR) {
      throw EScreenUnavailable("The picture from KWin cannot be read: " +
                               SystemErrorMessage(errno));
    }
  }
}

// What a call asks KWin for, besides the pipe.
struct PictureRequest {
  const char* method;
  // Appends the arguments before the options (a screen's name, a window's
  // handle, an area); a negative errno when it cannot.
  std::function<int(sd_bus_message*)> leading = [](sd_bus_message*) { return 0; };
  bool with_pointer = false;
  bool window = false;  // a window's: its decoration in, its shadow out
};

// The options of `request`: every picture in device pixels.
int AppendOptions(sd_bus_message* call, const PictureRequest& request) {
  const int pointer = request.with_pointer ? 1 : 0;
  if (request.window) {
    return sd_bus_message_append(call, "a{sv}", 4, "include-cursor", "b", pointer,
                                 "native-resolution", "b", 1, "include-decoration", "b", 1,
                                 "include-shadow", "b", 0);
  }
  return sd_bus_message_append(call, "a{sv}", 2, "include-cursor", "b", pointer,
                               "native-resolution", "b", 1);
}

struct Picture {
  ScreenFrame frame;
  std::string window_id;
};

// Calls the request's method of KWin's interface and reads the picture KWin
// writes into the pipe it is given. Every method answers alike: the a{sv}
// of the picture, then its bytes.
Picture CapturePicture(const SessionBus& bus, const PictureRequest& request, Deadline deadline) {
  const char* method = request.method;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw EOutOfResources("No pipe for KWin's picture: " + SystemErrorMessage(errno));
  }
  const Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);
  // Only this end waits without blocking: the write end's flags are KWin's
  // once it is passed, and KWin 5.27 writes as if it blocked.
  if (::fcntl(read_end.Get(), F_SETFL, O_NONBLOCK) != 0) {
    throw EOutOfResources("The pipe for KWin's picture: " + SystemErrorMessage(errno));
  }
  // The picture passes in a sixteenth of the turns a default pipe of 64 KiB
  // takes, where the system allows; a smaller pipe is only slower.
  ::fcntl(read_end.Get(), F_SETPIPE_SZ, kPipeSize);

  BusMessage reply;
  {
    BusMessage call = bus.NewCall(kKwinScreenShotService, kPath, kInterface, method);
    int appended = request.leading(call.get());
    if (appended >= 0) appended = AppendOptions(call.get(), request);
    if (appended >= 0) appended = sd_bus_message_append(call.get(), "h", write_end.Get());
    if (appended < 0) {
      throw EScreenUnavailable(std::string("Cannot call KWin's ") + method + ": " +
                               SystemErrorMessage(-appended));
    }
    // The call holds its own copy of the write end. Both must be gone once
    // KWin has its own, or a KWin that closes the pipe early is never seen.
    write_end.Close();
    // KWin replies before it writes a byte (a thread of its own writes the
    // pixels once the reply is sent), so the reply is awaited first; any
    // pixels that came sooner would wait in the pipe, and KWin's writer for
    // room in it.
    try {
      reply = bus.Call(call.get(), deadline);
    } catch (const EScreenUnavailable& error) {
      // KWin's refusal has a remedy the user can act on: name it.
      static constexpr std::string_view kRefusal = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
      if (error.Message().find(kRefusal) == std::string::npos) throw;
      // KWin matches the running program's own file against Exec=.
      std::string program = ExecutablePath();
      if (program.empty()) program = "this program's path";
      throw EScreenUnavailable(
          "KWin refused (" + std::string(kRefusal) +
          "): it answers only a program that a desktop entry names, with Exec=" + program +
          " and X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2 " +
          "(see KDE PLASMA in man trevask)");
    }
  }

  const PictureDescription description = ReadDescription(reply.get());
  if (description.type && *description.type != "raw") {
    throw EScreenUnavailable("KWin sent the picture as \"" + *description.type +
                             "\", not as raw pixels");
  }
  const std::uint32_t width = Required(description.width, "width");
  const std::uint32_t height = Required(description.height, "height");
  const std::uint32_t stride = Required(description.stride, "stride");
  const std::uint32_t qimage_format = Required(description.format, "format");
  const std::optional<PixelFormat> format = PixelFormatOfQImage(qimage_format);
  if (!format) {
    throw EScreenUnavailable("KWin sent the picture in QImage format " +
                             std::to_string(qimage_format) + ", which Trevask does not read");
  }
  const std::uint64_t row_bytes =
      std::uint64_t{width} * static_cast<std::uint64_t>(format->bits_per_pixel / 8);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || stride < row_bytes) {
    throw EScreenUnavailable("KWin describes a picture of " + std::to_string(width) + "x" +
                             std::to_string(height) + " pixels in rows of " +
                             std::to_string(stride) + " bytes, which cannot be");
  }
  const std::size_t size = std::size_t{stride} * std::size_t{height};
  auto picture = std::make_unique<PipedPicture>(size);
  ReadExactly(read_end.Get(), picture->Data(), size, deadline);

  Picture captured;
  ScreenFrame& frame = captured.frame;
  frame.width = static_cast<int>(width);
  frame.height = static_cast<int>(height);
  frame.stride = static_cast<std::ptrdiff_t>(stride);
  frame.format = *format;
  frame.pixels = picture->Data();
  frame.memory = std::move(picture);
  captured.window_id = description.window_id;
  return captured;
}

}  // namespace

bool OffersKwinScreenShot(const SessionBus& bus, Deadline deadline) {
  return bus.Reachable() && bus.HasOwner(kKwinScreenShotService, deadline);
}

ScreenFrame CaptureKwinScreen(const SessionBus& bus, const std::string& screen, bool with_pointer,
                              Deadline deadline) {
  const PictureRequest request{.method = "CaptureScreen",
                               .leading =
                                   [&screen](sd_bus_message* call) {
                                     return sd_bus_message_append(call, "s", screen.c_str());
                                   },
                               .with_pointer = with_pointer};
  return CapturePicture(bus, request, deadline).frame;
}

ScreenFrame CaptureKwinWorkspace(const SessionBus& bus, bool with_pointer, Deadline deadline) {
  return CapturePicture(bus, {.method = "CaptureWorkspace", .with_pointer = with_pointer}, deadline)
      .frame;
}

ScreenFrame CaptureKwinArea(const SessionBus& bus, const DesktopRect& area, bool with_pointer,
                            Deadline deadline) {
  const PictureRequest request{.method = "CaptureArea",
                               .leading =
                                   [&area](sd_bus_message* call) {
                                     return sd_bus_message_append(
                                         call, "iiuu", area.x, area.y,
                                         static_cast<std::uint32_t>(area.width),
                                         static_cast<std::uint32_t>(area.height));
                                   },
                               .with_pointer = with_pointer};
  return CapturePicture(bus, request, deadline).frame;
}

KwinWindowPicture CaptureKwinWindow(const SessionBus& bus, const std::string* handle,
                                    bool with_pointer, Deadline deadline) {
  PictureRequest request{.method = handle != nullptr ? "CaptureWindow" : "CaptureActiveWindow",
                         .with_pointer = with_pointer,
                         .window = true};
  if (handle != nullptr) {
    request.leading = [handle](sd_bus_message* call) {
      return sd_bus_message_append(call, "s", handle->c_str());
    };
  }
  Picture picture = CapturePicture(bus, request, deadline);
  return {std::move(picture.frame), handle != nullptr ? *handle : picture.window_id};
}

}  // namespace trevask
