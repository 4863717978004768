// Sits between a compositor of a desktop test session and the session's
// bus, so that a test can freeze the compositor with a call of Trevask's on
// its way to it: the call is held in here until the compositor is stopped,
// so it cannot have answered, whatever order the processes run in. It runs
// as the session's user, because the bus accepts a connection only from the
// user it authenticates as, and only that user (or root) may stop the
// compositor.
//
//   bus_relay LISTEN_PATH BUS_PATH
//
// Says "ready" once it listens at LISTEN_PATH (give the compositor
// DBUS_SESSION_BUS_ADDRESS=unix:path=LISTEN_PATH). Then reads commands on
// standard input, one a line:
//   hold INTERFACE MEMBER   the next call to MEMBER of INTERFACE that the bus
//                           sends through the relay: stop the process it goes
//                           to, wait until the kernel says it is stopped, then
//                           let the call through. Answers "holding".
// Says "stopped PID" once it has done so. Ends when standard input closes.

#include <sys/types.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "dbus/bus_message.h"
#include "support/socket_relay.h"
#include "support/stopped_process.h"

namespace trevask::testing {
namespace {

std::mutex output_mutex;

void Say(const std::string& line) {
  const std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

// The one call to hold, shared by every connection's gate.
class Hold {
 public:
  void Arm(MethodCall call) {
    const std::lock_guard lock(mutex_);
    wanted_ = std::move(call);
  }

  void Pass(const MethodCall& call, pid_t to) {
    {
      const std::lock_guard lock(mutex_);
      if (!wanted_ || wanted_->interface != call.interface || wanted_->member != call.member) {
        return;
      }
      wanted_.reset();
    }
    Say((StopAndWait(to, std::chrono::seconds(10)) ? "stopped " : "cannot stop ") +
        std::to_string(to));
  }

 private:
  std::mutex mutex_;
  std::optional<MethodCall> wanted_;
};

class CallGate : public MessageGate {
 public:
  explicit CallGate(Hold& hold) : hold_(hold) {}

  std::size_t MessageLength(std::span<const std::uint8_t> bytes) override {
    return BusStreamUnitLength(bytes);
  }
  void Pass(std::span<const std::uint8_t> message, pid_t client) override {
    if (const std::optional<MethodCall> call = ReadMethodCall(message)) hold_.Pass(*call, client);
  }

 private:
  Hold& hold_;
};

int Main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bus_relay LISTEN_PATH BUS_PATH\n";
    return 1;
  }
  Hold hold;
  SocketRelay relay(argv[1], argv[2], nullptr,
                    [&hold] { return std::make_unique<CallGate>(hold); });
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    MethodCall call;
    if (words >> command >> call.interface >> call.member && command == "hold") {
      hold.Arm(std::move(call));
      Say("holding");
    } else {
      Say("unknown command: " + line);
    }
  }
  return 0;
}

}  // namespace
}  // namespace trevask::testing

int main(int argc, char** argv) {
  try {
    return trevask::testing::Main(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "bus_relay: " << error.what() << '\n';
    return 1;
  }
}
