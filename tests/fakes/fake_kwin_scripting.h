// A stand-in for KWin's scripting interface on a test's private bus, for
// what a real KWin cannot be made to do on purpose: refuse a script, fail
// to run it, have it report a failure or never answer, serve it where KWin 6
// does, let another program answer first. It owns org.kde.KWin, serves
// loadScript and unloadScript on /Scripting and one script's run, and in
// place of running the script sends the answer the test gives, to the
// connection that loaded it, from a thread of its own.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace trevask::testing {

struct FakeScriptingBehaviour {
  enum class Load {
    kAccept,     // the id 0
    kRefuse,     // a D-Bus error
    kNameTaken,  // -1, as KWin answers a plugin name it runs already
  };
  Load load = Load::kAccept;
  // The script served at /Scripting/Script0, as KWin 6 does, not at /0.
  bool kwin6_path = false;
  // run answered with this error (org.freedesktop.DBus.Error.InvalidArgs),
  // as KWin answers when it cannot read the file.
  std::optional<std::string> run_error;
  // What "the script" calls once run has been answered: the member
  // (Windows or Failed) and its text; none, and it never answers.
  std::optional<std::pair<std::string, std::string>> answer;
  // A list sent first by another connection of the fake's, which is not
  // the one that loaded the script.
  std::optional<std::string> impostor_list;
};

// What the fake saw of the script and its file.
struct FakeScriptingRecord {
  std::string loaded_path;            // the file loadScript named
  std::string loaded_plugin;          // the plugin name it gave
  std::vector<std::string> runs;      // the paths run was called on
  std::vector<std::string> unloaded;  // the plugin names unloadScript gave
  // The file as it was when run came: whether it was there, its mode and
  // owner.
  bool file_at_run = false;
  mode_t mode = 0;
  uid_t owner = 0;
  // The error the impostor's list got back; empty for a reply.
  std::string impostor_answer;
};

class FakeKwinScripting {
 public:
  // Connects to the bus at `bus_address` and takes KWin's name. Throws
  // std::runtime_error when the bus refuses.
  FakeKwinScripting(const std::string& bus_address, FakeScriptingBehaviour behaviour);
  ~FakeKwinScripting();
  FakeKwinScripting(const FakeKwinScripting&) = delete;
  FakeKwinScripting& operator=(const FakeKwinScripting&) = delete;

  FakeScriptingRecord Record() const;
  // Whether unloadScript has come, waiting up to `timeout` for it.
  bool Unloaded(std::chrono::milliseconds timeout) const;

 private:
  static int OnLoad(sd_bus_message* call, void* data, sd_bus_error* error);
  static int OnUnload(sd_bus_message* call, void* data, sd_bus_error* error);
  static int OnRun(sd_bus_message* call, void* data, sd_bus_error* error);
  void Serve();

  FakeScriptingBehaviour behaviour_;
  sd_bus* bus_ = nullptr;
  sd_bus* impostor_ = nullptr;
  sd_bus_slot* scripting_ = nullptr;
  sd_bus_slot* script_ = nullptr;
  std::string loader_;  // the unique name of the connection that loaded the script
  mutable std::mutex mutex_;
  FakeScriptingRecord record_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace trevask::testing
