// The session bus client against a private dbus-daemon of the test's own.
#include "platform/dbus/session_bus.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbus/private_bus.h"
#include "interfaces/errors.h"
#include "support/stopped_process.h"

namespace trevask {
namespace {

using std::chrono::milliseconds;

using testing::PrivateBus;
using testing::ScopedVariables;
using testing::StopAndWait;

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

  ASSERT_TRUE(StopAndWait(daemon.Pid(), std::chrono::seconds(10)));
  started = std::chrono::steady_clock::now();
  EXPECT_THROW(bus.HasOwner("org.freedesktop.DBus", DeadlineAfter(milliseconds(300))),
               EScreenUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A daemon that took the connection but never answers it (stopped before
// the first call) fails that call at its deadline too, not after sd-bus's
// own 25 s for the greeting, and letting the connection go does not wait
// for it either.
TEST(SessionBusTest, ABusThatNeverGreetsFailsAtTheDeadline) {
  const PrivateBus daemon;
  const ScopedVariables variables{{"DBUS_SESSION_BUS_ADDRESS", daemon.Address()}};
  ASSERT_TRUE(StopAndWait(daemon.Pid(), std::chrono::seconds(10)));
  const auto started = std::chrono::steady_clock::now();
  {
    const SessionBus bus;
    EXPECT_THROW(bus.HasOwner("org.freedesktop.DBus", DeadlineAfter(milliseconds(300))),
                 EScreenUnavailable);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A signal from another connection reaches the handler of the match for its
// path, interface and member, and only that one, while the slot lives.
TEST(SessionBusTest, MatchSignalHearsOnlyWhatItAskedFor) {
  const PrivateBus daemon;
  const ScopedVariables variables{{"DBUS_SESSION_BUS_ADDRESS", daemon.Address()}};
  const SessionBus listener;
  const SessionBus sender;
  const Deadline deadline = DeadlineAfter(std::chrono::seconds(10));
  std::vector<std::string> heard;
  BusSlot match = listener.MatchSignal(
      "/org/example/thing", "org.example.Thing", "Done",
      [&heard](sd_bus_message* m) {
        const char* text = nullptr;
        heard.emplace_back(sd_bus_message_read(m, "s", &text) > 0 ? text : "?");
      },
      deadline);
  const auto emit = [&sender](const char* path, const char* member, const char* text) {
    ASSERT_GE(sd_bus_emit_signal(sender.Get(), path, "org.example.Thing", member, "s", text), 0);
    ASSERT_GE(sd_bus_flush(sender.Get()), 0);
  };
  emit("/org/example/other", "Done", "other path");
  emit("/org/example/thing", "Started", "other member");
  emit("/org/example/thing", "Done", "this one");
  listener.ProcessUntil([&heard] { return !heard.empty(); }, deadline);
  // Whatever else came has been read by now: the bus keeps the order.
  EXPECT_EQ(heard, std::vector<std::string>{"this one"});

  match.reset();
  emit("/org/example/thing", "Done", "after the slot");
  EXPECT_THROW(listener.ProcessUntil([&heard] { return heard.size() > 1; },
                                     DeadlineAfter(milliseconds(300))),
               EScreenUnavailable);
  EXPECT_EQ(heard.size(), 1U);
}

// A served object answers each call of its interface as its handler says,
// refuses calls of another interface, and is gone with its slot. The calls
// come from another connection while the serving one dispatches in a
// thread of its own.
TEST(SessionBusTest, ServeCallsAnswersAsTheHandlerSaysWhileTheSlotLives) {
  const PrivateBus daemon;
  const SessionBus server(daemon.Address());
  const SessionBus caller(daemon.Address());
  const Deadline deadline = DeadlineAfter(std::chrono::seconds(10));
  const std::string name = server.UniqueName(deadline);
  std::vector<std::string> heard;
  BusSlot object = server.ServeCalls("/org/example/thing", "org.example.Thing",
                                     [&heard](sd_bus_message* m) noexcept {
                                       const char* text = nullptr;
                                       if (sd_bus_message_read(m, "s", &text) <= 0) return false;
                                       heard.emplace_back(text);
                                       return heard.back() == "welcome";
                                     });
  // A call to another object ends each round of serving: its handler runs
  // in the serving thread's own dispatch, so that thread sees it.
  bool ended = false;
  const BusSlot end = server.ServeCalls("/org/example/end", "org.example.End",
                                        [&ended](sd_bus_message* /*m*/) noexcept {
                                          ended = true;
                                          return true;
                                        });
  // The name of the error each call gets back; empty for a reply.
  const auto call_all = [&](const std::vector<std::pair<const char*, const char*>>& calls) {
    ended = false;
    std::string server_failure;
    std::vector<std::string> answers;
    {
      const std::jthread serving([&] {
        try {
          server.ProcessUntil([&ended] { return ended; }, deadline);
        } catch (const EScreenUnavailable& error) {
          server_failure = error.Message();
        }
      });
      for (const auto& [interface, text] : calls) {
        const BusMessage call =
            caller.NewCall(name.c_str(), "/org/example/thing", interface, "Tell");
        sd_bus_message_append(call.get(), "s", text);
        try {
          caller.Call(call.get(), deadline);
          answers.emplace_back();
        } catch (const EScreenUnavailable& error) {
          const std::string& message = error.Message();
          const auto start = message.find("org.freedesktop.DBus.Error.");
          answers.push_back(start == std::string::npos
                                ? message
                                : message.substr(start, message.find(':', start) - start));
        }
      }
      const BusMessage last =
          caller.NewCall(name.c_str(), "/org/example/end", "org.example.End", "Now");
      caller.Call(last.get(), deadline);
    }
    EXPECT_EQ(server_failure, "");
    return answers;
  };

  EXPECT_EQ(call_all({{"org.example.Thing", "welcome"},
                      {"org.example.Thing", "unwelcome"},
                      {"org.example.Other", "elsewhere"}}),
            (std::vector<std::string>{"", "org.freedesktop.DBus.Error.AccessDenied",
                                      "org.freedesktop.DBus.Error.UnknownMethod"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"welcome", "unwelcome"}));

  object.reset();
  EXPECT_EQ(call_all({{"org.example.Thing", "welcome"}}),
            std::vector<std::string>{"org.freedesktop.DBus.Error.UnknownObject"});
  EXPECT_EQ(heard.size(), 2U);
}

}  // namespace
}  // namespace trevask
