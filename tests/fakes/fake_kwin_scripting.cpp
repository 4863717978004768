/*
 * Plays the script host's side of a load, run and unload exchange, and records what it was asked.
 * One thread runs Serve, from which sd-bus calls OnLoad, OnUnload and OnRun. OnLoad keeps the
 * file's path and the sender's bus name; OnRun inspects that file and sends its messages to that
 * sender, so a load has to come before a run. The test reads record_ through copies made under
 * mutex_, while behaviour_ stays as the constructor set it.
 */
#include "fakes/fake_kwin_scripting.h"

#include <sys/stat.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/kwin/kwin_window_list.h"
#include "support/poll.h"

namespace trevask::testing {
namespace {

// Returns a started connection that the caller must release, or null once a failed one has been
// cleaned up.
sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return bus;
}

}  // namespace

FakeKwinScripting::FakeKwinScripting(const std::string& bus_address,
                                     FakeScriptingBehaviour behaviour)
    : behaviour_(std::move(behaviour)) {
  static const sd_bus_vtable kScripting[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("loadScript", "ss", "i", &FakeKwinScripting::OnLoad,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("unloadScript", "s", "b", &FakeKwinScripting::OnUnload,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable kScript[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("run", "", "", &FakeKwinScripting::OnRun, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  bus_ = Connect(bus_address);
  // A second connection has a unique name of its own, so a receiver that compares senders can tell
  // its messages from those sent on bus_.
  impostor_ = Connect(bus_address);
  if (bus_ == nullptr || impostor_ == nullptr ||
      sd_bus_add_object_vtable(bus_, &scripting_, "/Scripting", "org.kde.kwin.Scripting",
                               kScripting, this) < 0 ||
      sd_bus_add_object_vtable(bus_, &script_, behaviour_.kwin6_path ? "/Scripting/Script0" : "/0",
                               "org.kde.kwin.Script", kScript, this) < 0 ||
      sd_bus_request_name(bus_, "org.kde.KWin", 0) < 0) {
    sd_bus_slot_unref(script_);
    sd_bus_slot_unref(scripting_);
    sd_bus_flush_close_unref(impostor_);
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("the fake KWin cannot take its name on " + bus_address);
  }
  thread_ = std::thread([this] { Serve(); });
}

FakeKwinScripting::~FakeKwinScripting() {
  stop_ = true;
  // Handlers run on this thread and use both connections, so it has to end before the slots and
  // connections go.
  thread_.join();
  sd_bus_slot_unref(script_);
  sd_bus_slot_unref(scripting_);
  sd_bus_flush_close_unref(impostor_);
  sd_bus_flush_close_unref(bus_);
}

FakeScriptingRecord FakeKwinScripting::Record() const {
  const std::lock_guard lock(mutex_);
  return record_;
}

bool FakeKwinScripting::Unloaded(std::chrono::milliseconds timeout) const {
  // Record() locks and copies afresh at each check, so OnUnload can take the mutex in between.
  return PollUntil([this] { return !Record().unloaded.empty(); }, timeout);
}

void FakeKwinScripting::Serve() {
  while (!stop_) {
    const int processed = sd_bus_process(bus_, nullptr);
    if (processed < 0) return;
    if (processed == 0) sd_bus_wait(bus_, 20000);
  }
}

int FakeKwinScripting::OnLoad(sd_bus_message* call, void* data, sd_bus_error* error) {
  auto* fake = static_cast<FakeKwinScripting*>(data);
  const char* path = nullptr;
  const char* plugin = nullptr;
  sd_bus_message_read(call, "ss", &path, &plugin);
  {
    const std::lock_guard lock(fake->mutex_);
    fake->record_.loaded_path = path;
    fake->record_.loaded_plugin = plugin;
  }
  // Needs no lock, since OnLoad and OnRun both run on the serving thread. It is set even when the
  // load is then refused.
  fake->loader_ = sd_bus_message_get_sender(call);
  switch (fake->behaviour_.load) {
    case FakeScriptingBehaviour::Load::kRefuse:
      // sd_bus_error_set returns a negative errno, and sd-bus then sends `error` as the reply. The
      // name-taken case below is an ordinary reply that carries -1.
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject",
                              "No such object path '/Scripting'");
    case FakeScriptingBehaviour::Load::kNameTaken:
      return sd_bus_reply_method_return(call, "i", -1);
    case FakeScriptingBehaviour::Load::kAccept:
      break;
  }
  return sd_bus_reply_method_return(call, "i", 0);
}

int FakeKwinScripting::OnUnload(sd_bus_message* call, void* data, sd_bus_error* /*error*/) {
  auto* fake = static_cast<FakeKwinScripting*>(data);
  const char* plugin = nullptr;
  sd_bus_message_read(call, "s", &plugin);
  const std::lock_guard lock(fake->mutex_);
  fake->record_.unloaded.emplace_back(plugin);
  return sd_bus_reply_method_return(call, "b", 1);
}

int FakeKwinScripting::OnRun(sd_bus_message* call, void* data, sd_bus_error* error) {
  auto* fake = static_cast<FakeKwinScripting*>(data);
  std::string file;
  {
    const std::lock_guard lock(fake->mutex_);
    fake->record_.runs.emplace_back(sd_bus_message_get_path(call));
    // The path is copied out so that the file is examined without holding the mutex.
    file = fake->record_.loaded_path;
  }
  struct stat status {};
  const bool found = ::stat(file.c_str(), &status) == 0;
  {
    const std::lock_guard lock(fake->mutex_);
    fake->record_.file_at_run = found;
    // Drops the file type bits: a regular file's 0100600 becomes 0600. `status` starts zeroed, so
    // a missing file leaves mode and owner at 0.
    fake->record_.mode = status.st_mode & 07777;
    fake->record_.owner = status.st_uid;
  }
  const FakeScriptingBehaviour& behaviour = fake->behaviour_;
  // A failed run ends here, so neither the impostor's list nor the answer is sent.
  if (behaviour.run_error) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs",
                            behaviour.run_error->c_str());
  }
  // As KWin 5.27 does: run is answered once the script has run, and what
  // the script sent is on its way by then.
  sd_bus_reply_method_return(call, nullptr);
  const char* to = fake->loader_.c_str();
  if (behaviour.impostor_list) {
    sd_bus_error refusal = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // This call blocks until the receiver replies, refuses or the call times out, so the
    // impostor's outcome is on record before the real answer is sent. On a refusal `reply` stays
    // null, which the unref accepts.
    sd_bus_call_method(fake->impostor_, to, kKwinWindowListPath, kKwinWindowListInterface,
                       "Windows", &refusal, &reply, "s", behaviour.impostor_list->c_str());
    {
      const std::lock_guard lock(fake->mutex_);
      fake->record_.impostor_answer = refusal.name != nullptr ? refusal.name : "";
    }
    sd_bus_error_free(&refusal);
    sd_bus_message_unref(reply);
  }
  if (behaviour.answer) {
    // Sent from the connection that owns org.kde.KWin. No callback is given, so the serving thread
    // does not wait for the receiver or look at its reply.
    sd_bus_call_method_async(fake->bus_, nullptr, to, kKwinWindowListPath, kKwinWindowListInterface,
                             behaviour.answer->first.c_str(), nullptr, nullptr, "s",
                             behaviour.answer->second.c_str());
  }
  // The reply has already gone out above, so sd-bus is only told that the call is handled.
  return 1;
}

}  // namespace trevask::testing
