/*
 * Keeps waits on a libwayland-client connection within a deadline by polling the socket instead of
 * calling the library's blocking dispatch. DispatchUntil is the loop that reads and dispatches
 * events, so listeners run inside it on the caller's thread; it flushes queued requests before it
 * sleeps. Roundtrip runs that loop until a sync callback answers. Broken connections end in
 * RaiseLost, and a wait that runs out raises the same exception type.
 */
#include "platform/wayland/wayland_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"
#include "platform/wayland/wayland_handles.h"

namespace trevask {
namespace {

// A read announced with wl_display_prepare_read, cancelled unless it is
// carried out.
class PreparedRead {
 public:
  explicit PreparedRead(wl_display* display) : display_(display) {}
  PreparedRead(const PreparedRead&) = delete;
  PreparedRead& operator=(const PreparedRead&) = delete;
  ~PreparedRead() {
    if (display_ != nullptr) wl_display_cancel_read(display_);
  }
  // Reads the events that arrived; false when the connection failed.
  bool Read() { return wl_display_read_events(std::exchange(display_, nullptr)) == 0; }

 private:
  // Null once Read has taken it: wl_display_read_events ends the announcement even when it fails,
  // so the destructor must not cancel it again.
  wl_display* display_;
};

}  // namespace

WaylandConnection::WaylandConnection(const std::string& socket)
    : socket_(socket), display_(wl_display_connect(socket.c_str())) {}

WaylandConnection::~WaylandConnection() { Disconnect(); }

void WaylandConnection::Disconnect() {
  if (display_ != nullptr) wl_display_disconnect(display_);
  // Lets the destructor run after an explicit Disconnect without closing twice.
  display_ = nullptr;
}

void WaylandConnection::RaiseLost() const {
  if (display_ == nullptr) {
    throw EScreenUnavailable("Cannot connect to the Wayland compositor at \"" + socket_ + "\"");
  }
  const int error = wl_display_get_error(display_);
  // EPIPE stands in when libwayland recorded no error, so the message never describes error 0.
  throw EScreenUnavailable("The connection to the Wayland compositor was lost: " +
                           SystemErrorMessage(error != 0 ? error : EPIPE));
}

void WaylandConnection::Flush(Deadline deadline) {
  // A full socket takes the rest once the compositor reads; wait for room,
  // but not for ever.
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) RaiseLost();
    pollfd room{.fd = wl_display_get_fd(display_), .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&room, 1, MillisecondsLeft(deadline));
    if (ready == 0) throw EScreenUnavailable("The Wayland compositor did not answer in time");
    // A signal only leads to another flush, with the time left worked out afresh.
    if (ready < 0 && errno != EINTR) RaiseLost();
  }
}

void WaylandConnection::DispatchUntil(const std::function<bool()>& done, Deadline deadline) {
  if (display_ == nullptr) RaiseLost();
  // wl_display_dispatch would wait for ever: the events are read here, with
  // poll bounded by the deadline, and dispatched once read.
  while (!done()) {
    // Fails while events are still queued; those must be dispatched first, or poll could sleep on
    // events already received.
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) RaiseLost();
      if (done()) return;
    }
    PreparedRead read(display_);
    Flush(deadline);
    pollfd readable{.fd = wl_display_get_fd(display_), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, MillisecondsLeft(deadline));
    if (ready == 0) throw EScreenUnavailable("The Wayland compositor did not answer in time");
    if (ready < 0) {
      // Leaving the iteration destroys `read`, which cancels the announcement before the next one
      // is made.
      if (errno == EINTR) continue;
      RaiseLost();
    }
    if (!read.Read() || wl_display_dispatch_pending(display_) < 0) RaiseLost();
  }
}

void WaylandConnection::Roundtrip(Deadline deadline) {
  if (display_ == nullptr) RaiseLost();
  bool answered = false;
  static constexpr wl_callback_listener kListener = {
      .done = [](void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
        *static_cast<bool*>(data) = true;
      }};
  // Declared after `answered`, so it is destroyed first, and a timeout leaves no listener pointing
  // at a dead local.
  const WaylandObject<wl_callback> callback(wl_display_sync(display_));
  if (!callback) RaiseLost();
  wl_callback_add_listener(callback.get(), &kListener, &answered);
  DispatchUntil([&answered] { return answered; }, deadline);
}

}  // namespace trevask
