// The session bus client against a private dbus-daemon of the test's own.
#include "platform/dbus/session_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "dbus/private_bus.h"
#include "interfaces/errors.h"

namespace trevask {
namespace {

using std::chrono::milliseconds;
using trevask::testing::PrivateBus;

// Sets environment variables while it lives, and puts the old values back.
class ScopedVariables {
 public:
  ScopedVariables(std::initializer_list<std::pair<const char*, std::optional<std::string>>> set) {
    for (const auto& [name, value] : set) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Set(name, value);
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) Set(name.c_str(), value);
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SessionBusAddressTest, FromTheVariablesOrTheUsersRuntimeFolder) {
  struct Case {
    std::optional<std::string> bus_address;
    std::optional<std::string> runtime_folder;
    std::string address;
  };
  const std::string uid = std::to_string(::getuid());
  const Case cases[] = {
      {"unix:path=/tmp/some-bus", "/run/user/7", "unix:path=/tmp/some-bus"},
      {std::nullopt, "/tmp/runtime", "unix:path=/tmp/runtime/bus"},
      {"", "/tmp/runtime", "unix:path=/tmp/runtime/bus"},
      {std::nullopt, std::nullopt, "unix:path=/run/user/" + uid + "/bus"},
      {std::nullopt, "", "unix:path=/run/user/" + uid + "/bus"},
  };
  for (const Case& c : cases) {
    const ScopedVariables variables{{"DBUS_SESSION_BUS_ADDRESS", c.bus_address},
                                    {"XDG_RUNTIME_DIR", c.runtime_folder}};
    EXPECT_EQ(SessionBusAddress(), c.address);
  }
}

TEST(SessionBusTest, CallsAndAsksWhoOwnsANameOnARealBus) {
  const PrivateBus daemon;
  const ScopedVariables variables{{"DBUS_SESSION_BUS_ADDRESS", daemon.Address()}};
  const SessionBus bus;
  EXPECT_TRUE(bus.Reachable());
  const Deadline deadline = DeadlineAfter(std::chrono::seconds(10));
  EXPECT_TRUE(bus.HasOwner("org.freedesktop.DBus", deadline));
  EXPECT_FALSE(bus.HasOwner("org.example.NobodyHere", deadline));
  EXPECT_EQ(bus.UniqueName().rfind(":1.", 0), 0U) << bus.UniqueName();
  // A call to a service that is not there is refused, with the bus's reason.
  const BusMessage call =
      bus.NewCall("org.example.NobodyHere", "/org/example", "org.example.Thing", "Do");
  try {
    bus.Call(call.get(), deadline);
    FAIL() << "no error raised";
  } catch (const EScreenUnavailable& error) {
    EXPECT_NE(error.Message().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
        << error.Message();
  }
}

TEST(SessionBusTest, NoBusRaisesAtTheFirstCall) {
  const ScopedVariables variables{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const SessionBus bus;  // never raises
  EXPECT_FALSE(bus.Reachable());
  EXPECT_THROW(bus.HasOwner("org.freedesktop.DBus", DeadlineAfter(std::chrono::seconds(5))),
               EScreenUnavailable);
}

// A bus that stops answering fails the call, and a wait for a signal that
// never comes ends, both at their deadline.
TEST(SessionBusTest, EveryWaitEndsAtItsDeadline) {
  const PrivateBus daemon;
  const ScopedVariables variables{{"DBUS_SESSION_BUS_ADDRESS", daemon.Address()}};
  const SessionBus bus;
  ASSERT_TRUE(bus.HasOwner("org.freedesktop.DBus", DeadlineAfter(std::chrono::seconds(10))));

  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(bus.ProcessUntil([] { return false; }, DeadlineAfter(milliseconds(300))),
               EScreenUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  ASSERT_EQ(::kill(daemon.Pid(), SIGSTOP), 0);
  started = std::chrono::steady_clock::now();
  EXPECT_THROW(bus.HasOwner("org.freedesktop.DBus", DeadlineAfter(milliseconds(300))),
               EScreenUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace trevask
