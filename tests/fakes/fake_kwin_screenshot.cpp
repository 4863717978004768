/*
 * Answers screenshot calls over D-Bus with a prepared reply and streams the pixels into the pipe
 * the caller passed. The constructor publishes the object and starts one thread; there Serve lets
 * sd-bus dispatch a call to OnCapture, which hands it to Answer. Answer logs the call, then sends
 * an error, sends entries and pixels, or leaves the call pending. The test's thread shares calls_
 * under mutex_, and stop_ ends both the serve loop and a write in progress.
 */
#include "fakes/fake_kwin_screenshot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace trevask::testing {
namespace {

constexpr const char* kService = "org.kde.KWin.ScreenShot2";

// Writes everything, unless the reader goes or the fake is told to stop:
// a Trevask that has given up must not leave the fake stuck in a write.
void WriteAll(int fd, const std::vector<std::uint8_t>& bytes, const std::atomic<bool>& stop) {
  std::size_t done = 0;
  while (done < bytes.size() && !stop) {
    pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
    // Waits at most 50 ms for room, so that `stop` is looked at again even while the reader
    // stalls. A closed read end also wakes the poll, and the write then fails with EPIPE.
    if (::poll(&room, 1, 50) <= 0) continue;
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;  // the reader has gone
    }
  }
}

}  // namespace

FakeCaptureAnswer KwinPicture(std::uint32_t qimage_format, std::uint32_t width,
                              std::uint32_t height, std::uint32_t stride,
                              std::vector<std::uint8_t> pixels) {
  FakeCaptureAnswer answer;
  answer.entries = {{"format", qimage_format}, {"height", height}, {"scale", 1.0},
                    {"screen", "Virtual-0"},   {"stride", stride}, {"type", "raw"},
                    {"width", width}};
  answer.pixels = std::move(pixels);
  return answer;
}

FakeKwinScreenShot::FakeKwinScreenShot(const std::string& bus_address, FakeCaptureAnswer answer)
    : answer_(std::move(answer)) {
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CaptureScreen", "sa{sv}h", "a{sv}", &FakeKwinScreenShot::OnCapture,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  // Descriptor passing must be asked for before the bus starts, or no pipe could arrive. The name
  // comes last, so that a caller who finds it also finds the object. With flags 0 the request
  // fails if another connection holds the name.
  if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, bus_address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_negotiate_fds(bus_, 1) < 0 ||
      sd_bus_start(bus_) < 0 ||
      sd_bus_add_object_vtable(bus_, &object_, "/org/kde/KWin/ScreenShot2",
                               "org.kde.KWin.ScreenShot2", kVtable, this) < 0 ||
      sd_bus_request_name(bus_, kService, 0) < 0) {
    // The destructor does not run when the constructor throws, so what was opened so far is
    // released here; pointers still null are accepted.
    sd_bus_slot_unref(object_);
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("the fake KWin cannot take its name on " + bus_address);
  }
  thread_ = std::thread([this] { Serve(); });
}

FakeKwinScreenShot::~FakeKwinScreenShot() {
  stop_ = true;
  // The thread uses the bus, the pending calls and the held pipes without a lock, so it must have
  // ended before they are released.
  thread_.join();
  for (sd_bus_message* call : unanswered_) sd_bus_message_unref(call);
  for (const int fd : held_pipes_) ::close(fd);
  sd_bus_slot_unref(object_);
  sd_bus_flush_close_unref(bus_);
}

std::vector<FakeCaptureCall> FakeKwinScreenShot::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void FakeKwinScreenShot::Serve() {
  // A write to a pipe whose reader has gone must fail, not end the test.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (!stop_) {
    const int processed = sd_bus_process(bus_, nullptr);
    if (processed < 0) return;
    // The wait is in microseconds: an idle loop looks at stop_ again after 20 ms.
    if (processed == 0) sd_bus_wait(bus_, 20000);
  }
}

int FakeKwinScreenShot::OnCapture(sd_bus_message* call, void* data, sd_bus_error* /*error*/) {
  static_cast<FakeKwinScreenShot*>(data)->Answer(call);
  // Tells sd-bus the call is dealt with. A negative value would make it send an error, even where
  // no reply is wanted.
  return 1;
}

void FakeKwinScreenShot::Answer(sd_bus_message* call) {
  FakeCaptureCall received;
  const char* screen = nullptr;
  sd_bus_message_read(call, "s", &screen);
  received.screen = screen != nullptr ? screen : "";
  sd_bus_message_enter_container(call, 'a', "{sv}");
  while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(call, "s", &key);
    const char* contents = nullptr;
    sd_bus_message_peek_type(call, nullptr, &contents);
    // Options of other types are skipped whole, which leaves the read position right for the next
    // entry.
    if (contents != nullptr && std::strcmp(contents, "b") == 0) {
      int value = 0;
      sd_bus_message_read(call, "v", "b", &value);
      received.options[key] = value != 0;
    } else {
      sd_bus_message_skip(call, "v");
    }
    sd_bus_message_exit_container(call);
  }
  sd_bus_message_exit_container(call);
  int pipe_fd = -1;
  received.had_pipe = sd_bus_message_read(call, "h", &pipe_fd) > 0;
  {
    const std::lock_guard lock(mutex_);
    // Logged before any reply goes out, so a test that has its reply finds the call in Calls().
    calls_.push_back(received);
  }
  // The message owns the descriptor it carried. The copy never blocks, so
  // that the fake always sees its stop.
  const int pipe_copy = received.had_pipe ? ::fcntl(pipe_fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (pipe_copy >= 0) ::fcntl(pipe_copy, F_SETFL, O_NONBLOCK);

  switch (answer_.kind) {
    case FakeCaptureAnswer::Kind::kError:
      sd_bus_reply_method_errorf(call, answer_.error_name.c_str(), "%s",
                                 answer_.error_message.c_str());
      if (pipe_copy >= 0) ::close(pipe_copy);
      return;
    case FakeCaptureAnswer::Kind::kNothing:
      unanswered_.push_back(sd_bus_message_ref(call));
      if (pipe_copy >= 0) held_pipes_.push_back(pipe_copy);
      return;
    case FakeCaptureAnswer::Kind::kPicture:
      break;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_message_new_method_return(call, &reply);
  sd_bus_message_open_container(reply, 'a', "{sv}");
  for (const auto& [key, value] : answer_.entries) {
    sd_bus_message_open_container(reply, 'e', "sv");
    sd_bus_message_append(reply, "s", key.c_str());
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      sd_bus_message_append(reply, "v", "u", *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      sd_bus_message_append(reply, "v", "s", text->c_str());
    } else {
      sd_bus_message_append(reply, "v", "d", std::get<double>(value));
    }
    sd_bus_message_close_container(reply);
  }
  sd_bus_message_close_container(reply);
  sd_bus_send(bus_, reply, nullptr);
  sd_bus_message_unref(reply);
  // The reply must leave before the pixels: a picture larger than the pipe's buffer blocks
  // WriteAll until the caller reads, and the caller may be waiting for the reply first.
  sd_bus_flush(bus_);
  if (pipe_copy < 0) return;
  WriteAll(pipe_copy, answer_.pixels, stop_);
  if (answer_.hold_pipe_open) {
    held_pipes_.push_back(pipe_copy);
  } else {
    ::close(pipe_copy);
  }
}

}  // namespace trevask::testing
