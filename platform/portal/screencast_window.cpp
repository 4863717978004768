/*
 * Gets one frame of the focused window by a chain of D-Bus calls, each needing the answer of the
 * one before: a session path, a stream path under that session, then the PipeWire node number that
 * the stream signals after Start. The node is what the frame is read from. One deadline is shared
 * by the whole chain, and a guard object stops the session on every way out.
 */
#include "platform/portal/screencast_window.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

#include "interfaces/errors.h"
#include "platform/portal/pipewire_frame.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

constexpr const char* kService = "org.gnome.Mutter.ScreenCast";
constexpr const char* kPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStream = "org.gnome.Mutter.ScreenCast.Stream";
// Mutter's cursor modes: 0 hidden, 1 embedded in the frame.
constexpr std::uint32_t kCursorHidden = 0;
constexpr std::uint32_t kCursorEmbedded = 1;

// sd-bus returns a failure as a negative errno, so -13 is looked up as 13; zero and above pass.
void Check(int result, const char* what) {
  if (result < 0) {
    throw EScreenUnavailable(std::string("GNOME's screen cast: ") + what + ": " +
                             SystemErrorMessage(-result));
  }
}

std::string ObjectPathOf(sd_bus_message* reply, const char* what) {
  // The text read belongs to the reply message, so the return copies it into a string that can
  // outlive the reply.
  const char* path = nullptr;
  Check(sd_bus_message_read(reply, "o", &path), what);
  return path;
}

// Stops the screen cast session when it goes, whatever happened: Mutter
// would otherwise record, and show its indicator, until this connection
// closes.
class StoppedSession {
 public:
  StoppedSession(const SessionBus& bus, std::string path, Deadline deadline)
      : bus_(bus), path_(std::move(path)), deadline_(deadline) {}
  StoppedSession(const StoppedSession&) = delete;
  StoppedSession& operator=(const StoppedSession&) = delete;
  ~StoppedSession() {
    try {
      const BusMessage call = bus_.NewCall(kService, path_.c_str(), kSession, "Stop");
      bus_.Call(call.get(), deadline_);
    } catch (...) {
      // Stopping is tidying up: the picture, or the failure, stands.
    }
  }
  const std::string& Path() const { return path_; }

 private:
  // Held by reference: the bus must outlive this object, whose destructor still calls through it.
  const SessionBus& bus_;
  std::string path_;
  Deadline deadline_;
};

}  // namespace

bool OffersMutterScreenCast(const SessionBus& bus, Deadline deadline) {
  return bus.Reachable() && bus.HasOwner(kService, deadline);
}

ScreenFrame CaptureFocusedWindow(const SessionBus& bus, bool with_pointer, Deadline deadline) {
  BusMessage create = bus.NewCall(kService, kPath, kService, "CreateSession");
  Check(sd_bus_message_append(create.get(), "a{sv}", 0), "cannot ask for a session");
  const BusMessage created = bus.Call(create.get(), deadline);
  // Made as soon as the session has a path, so that a throw from any later step still stops it. On
  // success it goes only after the frame has been read.
  const StoppedSession session(bus, ObjectPathOf(created.get(), "no session"), deadline);

  // No window id: Mutter records the focused window.
  BusMessage record = bus.NewCall(kService, session.Path().c_str(), kSession, "RecordWindow");
  Check(
      sd_bus_message_append(record.get(), "a{sv}", 2, "cursor-mode", "u",
                            with_pointer ? kCursorEmbedded : kCursorHidden, "is-recording", "b", 1),
      "cannot ask for the window");
  const BusMessage recorded = bus.Call(record.get(), deadline);
  const std::string stream = ObjectPathOf(recorded.get(), "no stream");

  std::optional<std::uint32_t> node;
  // Subscribed before Start, or the signal could come with nobody listening. Declared after node,
  // so it is destroyed before the variable its handler writes to.
  const BusSlot added = bus.MatchSignal(
      stream, kStream, "PipeWireStreamAdded",
      [&node](sd_bus_message* signal) {
        std::uint32_t id = 0;
        // A signal that cannot be read leaves node empty, and the wait goes on.
        if (sd_bus_message_read(signal, "u", &id) >= 0) node = id;
      },
      deadline);
  const BusMessage start = bus.NewCall(kService, session.Path().c_str(), kSession, "Start");
  bus.Call(start.get(), deadline);
  bus.ProcessUntil([&node] { return node.has_value(); }, deadline);
  return ReadPipeWireFrame(*node, deadline);
}

}  // namespace trevask
