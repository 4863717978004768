/*
 * Gives a program a private X display whose traffic goes through a SocketRelay to the real server,
 * so that a chosen message can be made to wait. A Gate finds where messages end and turns them
 * into XMessage values, which XRequestHold::Pass tests with the caller's predicate. On a match the
 * action runs inside that call, on the relay's thread, before the message goes on. The lock file
 * must be held before the socket is made, and the relay must be gone before the lock is given up.
 */
#include "x11/x_request_hold.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/stopped_process.h"

namespace trevask::testing {
namespace {

constexpr std::size_t kSetupHeader = 12;
constexpr int kFirstDisplay = 400;  // well above the ones servers pick for themselves
constexpr int kLastDisplay = 999;

// Rounds up to the protocol's four-byte boundary: 18 becomes 21, and clearing the low two bits
// gives 20.
std::size_t Padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

}  // namespace

// Cuts the program's side of the stream into the connection's setup and the
// requests after it, in the byte order the setup names.
class XRequestHold::Gate : public MessageGate {
 public:
  explicit Gate(XRequestHold& hold) : hold_(hold) {}

  // Returns 0 while too few bytes have come to know the length.
  std::size_t MessageLength(std::span<const std::uint8_t> bytes) override {
    if (!set_up_) {
      if (bytes.size() < kSetupHeader) return 0;
      little_endian_ = bytes[0] == 'l';
      // The authorisation name and data are padded separately: lengths 18 and 16 give 12 + 20 + 16
      // = 48 bytes.
      return kSetupHeader + Padded(Word16(bytes, 6)) + Padded(Word16(bytes, 8));
    }
    if (bytes.size() < 4) return 0;
    if (const std::size_t units = Word16(bytes, 2); units != 0) return units * 4;
    // BIG-REQUESTS: the length follows in a word of its own.
    if (bytes.size() < 8) return 0;
    // Widened before multiplying, so that a large count does not wrap in 32 bits.
    return std::size_t{Word32(bytes, 4)} * 4;
  }

  void Pass(std::span<const std::uint8_t> message, pid_t client) override {
    XMessage seen{.client = client};
    // A connection's first message is its setup, which has no opcodes. Setting the flag here
    // switches MessageLength to request framing for what follows.
    if (!set_up_) {
      seen.setup = true;
      set_up_ = true;
    } else {
      seen.major = message[0];
      seen.minor = message[1];
    }
    hold_.Pass(seen);
  }

 private:
  std::uint32_t Word16(std::span<const std::uint8_t> bytes, std::size_t at) const {
    return little_endian_ ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
  }
  std::uint32_t Word32(std::span<const std::uint8_t> bytes, std::size_t at) const {
    // Word16 returns an unsigned 32-bit value, so shifting a high half by 16 cannot overflow a
    // signed int.
    return little_endian_ ? Word16(bytes, at) | Word16(bytes, at + 2) << 16
                          : Word16(bytes, at) << 16 | Word16(bytes, at + 2);
  }

  XRequestHold& hold_;
  bool set_up_ = false;
  bool little_endian_ = true;
};

XRequestHold::XRequestHold(const std::string& upstream, Match held, pid_t server)
    : XRequestHold(upstream, std::move(held), StopAction(server, "the X server")) {}

XRequestHold::XRequestHold(const std::string& upstream, Match held,
                           std::function<std::string()> while_held)
    : held_(std::move(held)), action_(std::move(while_held)) {
  if (upstream.size() < 2 || upstream[0] != ':') {
    throw std::invalid_argument("not a local display: " + upstream);
  }
  // The text after the colon is used whole: ":99" leads to /tmp/.X11-unix/X99.
  const std::string upstream_socket = "/tmp/.X11-unix/X" + upstream.substr(1);
  // A display number is taken by its lock file, made only if it is not
  // there; the socket of a server that died without its lock may be left.
  for (int number = kFirstDisplay; number <= kLastDisplay && !relay_; ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    // O_EXCL makes the check and the claim one step, so two tests running at once cannot take the
    // same number.
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) continue;
    char text[16];
    // The form X servers use for a lock: the process id right-aligned in ten columns, then a
    // newline, 11 bytes in all.
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    ::unlink(socket.c_str());
    try {
      // Thrown inside the try, so that the handler removes the lock just made.
      if (!written) throw std::runtime_error("cannot write " + lock);
      // The gates keep a reference to this object, so it must stay in place while the relay lives.
      // Setting relay_ also ends the loop.
      relay_ = std::make_unique<SocketRelay>(
          socket, upstream_socket, [this] { return std::make_unique<Gate>(*this); }, nullptr);
    } catch (...) {
      ::unlink(lock.c_str());
      throw;
    }
    display_ = ":" + std::to_string(number);
    lock_path_ = lock;
  }
  if (!relay_) throw std::runtime_error("no free display for the relay");
}

XRequestHold::~XRequestHold() {
  // Waits for a held message's action to be done.
  relay_.reset();
  ::unlink(lock_path_.c_str());
}

void XRequestHold::Pass(const XMessage& message) {
  if (!held_(message)) return;
  pid_t none = 0;
  // Only the first match replaces the 0; later ones leave the recorded sender alone. It is stored
  // before the action runs, so the action can already rely on it.
  held_client_.compare_exchange_strong(none, message.client);
  action_.Run();
}

std::optional<std::uint8_t> XRequestHold::MajorOpcode(const std::string& display,
                                                      const std::string& name) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  std::optional<std::uint8_t> opcode;
  // xcb_connect returns an object even on failure, so the error has to be asked for, and the
  // disconnect below is due either way.
  if (xcb_connection_has_error(connection) == 0) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection,
        xcb_query_extension(connection, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    // An unknown extension still gets a reply, with present set to 0.
    if (reply != nullptr && reply->present != 0) opcode = reply->major_opcode;
    std::free(reply);
  }
  xcb_disconnect(connection);
  return opcode;
}

}  // namespace trevask::testing
