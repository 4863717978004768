#include "platform/kwin/kwin_window_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "interfaces/errors.h"
#include "platform/kwin/kwin_windows.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

constexpr const char* kKwin = "org.kde.KWin";
constexpr const char* kScripting = "org.kde.kwin.Scripting";

// The script after the line that says whom it answers.
//
// Which windows it lists: those a person sees as windows on the screen
// now, as the task bar would show them. Normal windows and dialogs only:
// the desktop, panels, notifications, tooltips, menus and the like are the
// shell's and KWin's own furniture, not windows anyone asks for by name. A
// minimised window shows nothing, nor does one on another virtual desktop
// or in another activity (a window in no activity is in all of them), and
// KWin's pictures of those would not be what the screen shows either.
//
// KWin 5 calls the list of windows clientList and numbers its virtual
// desktops; KWin 6 calls it windowList, and gives a desktop as an object
// and a window's desktops as a list of them. The list is in KWin's stacking
// order, bottom first. Every failure inside KWin is reported back, so that
// the program says what it was rather than waiting out its bound.
constexpr std::string_view kScriptBody = R"js((function () {
  try {
    var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
    var desktop = workspace.currentDesktop;
    var onCurrentDesktop = function (w) {
      if (w.onAllDesktops) return true;
      if (typeof desktop === "number") return w.desktop === desktop;
      return (w.desktops || []).some(function (d) { return d.id === desktop.id; });
    };
    var lines = [];
    for (var i = 0; i < windows.length; ++i) {
      var w = windows[i];
      if (!(w.normalWindow || w.dialog) || w.minimized || !onCurrentDesktop(w)) continue;
      var activities = w.activities || [];
      if (activities.length > 0 && activities.indexOf(workspace.currentActivity) < 0) continue;
      var frame = w.frameGeometry;
      var caption = String(w.caption).replace(/\\/g, "\\\\").replace(/\n/g, "\\n");
      lines.push([String(w.internalId), frame.x, frame.y, frame.width, frame.height, caption]
                     .join("\t"));
    }
    callDBus(answerTo, answerPath, answerInterface, "Windows", lines.join("\n"));
  } catch (error) {
    callDBus(answerTo, answerPath, answerInterface, "Failed", String(error));
  }
})();
)js";

[[noreturn]] void RaiseUnreadable(std::size_t line, const std::string& what) {
  throw EScreenUnavailable("KWin's window list cannot be read: line " + std::to_string(line) + " " +
                           what);
}

std::optional<double> ReadNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The caption as the script escaped it; nothing for an escape it never
// writes.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string caption;
  caption.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      caption += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\') {
      caption += '\\';
    } else if (text[i] == 'n') {
      caption += '\n';
    } else {
      return std::nullopt;
    }
  }
  return caption;
}

// An id that the listing prints as one word, and ScreenShot2 takes back.
bool IsPlainId(std::string_view id) {
  return !id.empty() && std::ranges::none_of(id, [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
  });
}

KwinListedWindow ReadLine(std::string_view line, std::size_t number) {
  std::string_view fields[6];
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) RaiseUnreadable(number, "has fewer than six fields");
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[5] = line;
  if (!IsPlainId(fields[0])) RaiseUnreadable(number, "has no id");
  double frame[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<double> value = ReadNumber(fields[i + 1]);
    if (!value) {
      RaiseUnreadable(number, "gives \"" + std::string(fields[i + 1]) + "\" for a number");
    }
    frame[i] = *value;
  }
  std::optional<std::string> caption = Unescaped(fields[5]);
  if (!caption) RaiseUnreadable(number, "has a caption escaped as KWin's script never does");
  return {.id = std::string(fields[0]),
          .place = KwinFramePlace(frame[0], frame[1], frame[2], frame[3]),
          .caption = std::move(*caption)};
}

// A file's permission bits as chmod writes them: "0700".
std::string OctalMode(mode_t mode) {
  char digits[8] = {};
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), mode & 07777U, 8);
  const std::string text(std::begin(digits), error == std::errc() ? end : std::begin(digits));
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

// The file KWin reads the script from. It is made with a fresh name, for
// this user alone (O_EXCL, mode 0600), in a folder no other user may read
// or write, so that nobody can read it or put a script of their own in its
// place before KWin reads it. Removed when it goes.
class ScriptFile {
 public:
  // Raises EScreenUnavailable when the folder is not private, or the file
  // cannot be made or written.
  ScriptFile(const std::string& folder, std::string_view text) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
      throw EScreenUnavailable(
          "KWin's windows are listed by a script, whose file cannot be made "
          "in " +
          folder + ": " + SystemErrorMessage(errno));
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      throw EScreenUnavailable(
          "KWin's windows are listed by a script, which Trevask writes only to a folder of this "
          "user's alone: " +
          folder + " is not (mode " + OctalMode(status.st_mode) + ", owner " +
          std::to_string(status.st_uid) +
          "); XDG_RUNTIME_DIR should name the user's runtime folder, mode 0700");
    }
    std::string name = folder + "/trevask-windows-XXXXXX.js";
    const Descriptor file(::mkostemps(name.data(), 3, O_CLOEXEC));
    if (file.Get() < 0) {
      throw EScreenUnavailable("KWin's window list script cannot be made in " + folder + ": " +
                               SystemErrorMessage(errno));
    }
    path_ = name;
    while (!text.empty()) {
      const ssize_t written = ::write(file.Get(), text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written < 0 ? errno : EIO;
        Remove();
        throw EScreenUnavailable("KWin's window list script cannot be written to " + name + ": " +
                                 SystemErrorMessage(error));
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  ~ScriptFile() { Remove(); }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;

  const std::string& Path() const { return path_; }
  void Remove() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
};

// The script's one answer, from KWin's own connection only: any program on
// the bus may call the object, and only KWin has run the script.
struct ScriptAnswer {
  std::string kwin;  // KWin's unique name, once the script is loaded
  BusMessage call;   // the answer's call, kept to be read outside sd-bus's frames

  bool Take(sd_bus_message* from) noexcept {
    const char* sender = sd_bus_message_get_sender(from);
    if (kwin.empty() || sender == nullptr || kwin != sender) return false;
    if (!call) call.reset(sd_bus_message_ref(from));
    return true;
  }
};

// A script that KWin has loaded under `plugin`, unloaded when it goes.
// Unload waits for KWin to have done so; the way out of a failure does not
// (KWin itself may be what failed), but leaves the call on the bus for
// KWin to take in its time.
class LoadedScript {
 public:
  LoadedScript(const SessionBus& bus, std::string plugin) : bus_(bus), plugin_(std::move(plugin)) {}
  ~LoadedScript() {
    if (plugin_.empty()) return;
    try {
      bus_.Send(UnloadCall().get());
    } catch (const Error&) {
      // The connection is gone, and with it the listing, which has failed
      // for its own reason already.
    }
  }
  LoadedScript(const LoadedScript&) = delete;
  LoadedScript& operator=(const LoadedScript&) = delete;

  // KWin may have unloaded it already, after an error in it: that is as
  // good.
  void Unload(Deadline deadline) {
    const BusMessage call = UnloadCall();
    plugin_.clear();
    bus_.Call(call.get(), deadline);
  }

 private:
  BusMessage UnloadCall() const {
    BusMessage call = bus_.NewCall(kKwin, "/Scripting", kScripting, "unloadScript");
    const int appended = sd_bus_message_append(call.get(), "s", plugin_.c_str());
    if (appended < 0) {
      throw EScreenUnavailable("Cannot ask KWin to unload its window list script: " +
                               SystemErrorMessage(-appended));
    }
    return call;
  }

  const SessionBus& bus_;
  std::string plugin_;
};

// Loads the script from `path` under `plugin`; its id, and KWin's unique
// name.
std::pair<std::int32_t, std::string> LoadScript(const SessionBus& bus, const std::string& path,
                                                const std::string& plugin, Deadline deadline) {
  const BusMessage call = bus.NewCall(kKwin, "/Scripting", kScripting, "loadScript");
  if (const int appended = sd_bus_message_append(call.get(), "ss", path.c_str(), plugin.c_str());
      appended < 0) {
    throw EScreenUnavailable("Cannot ask KWin to load its window list script: " +
                             SystemErrorMessage(-appended));
  }
  BusMessage reply;
  try {
    reply = bus.Call(call.get(), deadline);
  } catch (const EScreenUnavailable& error) {
    throw EScreenUnavailable(
        "KWin lists its windows only to a script it runs, and did not load one (KWin's scripting "
        "interface, org.kde.kwin.Scripting on /Scripting, is needed): " +
        error.Message());
  }
  std::int32_t id = -1;
  const char* kwin = sd_bus_message_get_sender(reply.get());
  if (sd_bus_message_read(reply.get(), "i", &id) <= 0 || kwin == nullptr) {
    throw EScreenUnavailable("KWin's answer to loadScript cannot be read");
  }
  if (id < 0) {
    throw EScreenUnavailable("KWin refused to load the window list script: it runs one named " +
                             plugin + " already");
  }
  return {id, kwin};
}

// KWin 5 serves a loaded script at /<id>, KWin 6 at /Scripting/Script<id>.
// KWin 5.27 answers run once the script has run, or with an error when it
// cannot read the file.
void RunScript(const SessionBus& bus, std::int32_t id, Deadline deadline) {
  const std::string paths[] = {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)};
  for (const std::string& path : paths) {
    const BusMessage call = bus.NewCall(kKwin, path.c_str(), "org.kde.kwin.Script", "run");
    try {
      bus.Call(call.get(), deadline);
      return;
    } catch (const EScreenUnavailable& error) {
      const bool elsewhere =
          error.Message().find("org.freedesktop.DBus.Error.UnknownObject") != std::string::npos;
      if (!elsewhere || path == paths[1]) {
        throw EScreenUnavailable("KWin did not run its window list script: " + error.Message());
      }
    }
  }
}

}  // namespace

bool IsUniqueBusName(std::string_view name) {
  if (name.size() > 255 || !name.starts_with(':')) return false;
  name.remove_prefix(1);
  std::size_t elements = 0;
  while (true) {
    const std::size_t dot = name.find('.');
    const std::string_view element = name.substr(0, dot);
    if (element.empty()) return false;
    for (const char c : element) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!allowed) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) return elements >= 2;
    name.remove_prefix(dot + 1);
  }
}

std::string KwinWindowListScript(std::string_view answer_to) {
  if (!IsUniqueBusName(answer_to)) {
    throw EScreenUnavailable("The session bus gave this program the name \"" +
                             std::string(answer_to) +
                             "\", which is not a unique connection name: KWin's windows are not "
                             "asked for under it");
  }
  // Each of them quoted as it is: none holds a quote or a backslash.
  return "var answerTo = \"" + std::string(answer_to) + "\", answerPath = \"" +
         kKwinWindowListPath + "\", answerInterface = \"" + kKwinWindowListInterface + "\";\n" +
         std::string(kScriptBody);
}

std::vector<KwinListedWindow> ReadKwinWindowList(std::string_view answer) {
  std::vector<KwinListedWindow> windows;
  std::size_t number = 0;
  while (!answer.empty()) {
    const std::size_t end = answer.find('\n');
    windows.push_back(ReadLine(answer.substr(0, end), ++number));
    if (end == std::string_view::npos) break;
    answer.remove_prefix(end + 1);
    if (answer.empty()) RaiseUnreadable(number + 1, "is empty");
  }
  return windows;
}

std::vector<KwinListedWindow> ListKwinWindows(const SessionBus& bus, const std::string& folder,
                                              Deadline deadline) {
  const std::string name = bus.UniqueName(deadline);
  const std::string text = KwinWindowListScript(name);
  // A name no other run on this bus has while this one lives.
  const std::string plugin = "trevask-windows-" + name.substr(1);

  // Served before the script can run: KWin may answer before run returns.
  ScriptAnswer answer;
  const BusSlot served =
      bus.ServeCalls(kKwinWindowListPath, kKwinWindowListInterface,
                     [&answer](sd_bus_message* call) noexcept { return answer.Take(call); });
  ScriptFile file(folder, text);
  std::int32_t id = -1;
  std::tie(id, answer.kwin) = LoadScript(bus, file.Path(), plugin, deadline);
  LoadedScript loaded(bus, plugin);
  RunScript(bus, id, deadline);
  try {
    bus.ProcessUntil([&answer] { return answer.call != nullptr; }, deadline);
  } catch (const EScreenUnavailable& error) {
    throw EScreenUnavailable(
        "KWin ran its window list script, which did not answer (KWin's log "
        "holds a script's errors): " +
        error.Message());
  }
  // KWin has read the file: the script that it holds has run.
  file.Remove();

  sd_bus_message* call = answer.call.get();
  const char* said = nullptr;
  if (sd_bus_message_read(call, "s", &said) <= 0) {
    throw EScreenUnavailable("KWin's window list script answered with no text");
  }
  const char* member = sd_bus_message_get_member(call);
  if (member != nullptr && std::strcmp(member, "Failed") == 0) {
    throw EScreenUnavailable(std::string("KWin's window list script failed: ") + said);
  }
  if (member == nullptr || std::strcmp(member, "Windows") != 0) {
    throw EScreenUnavailable(std::string("KWin's window list script answered with ") +
                             (member != nullptr ? member : "no method") + ", not a list");
  }
  std::vector<KwinListedWindow> windows = ReadKwinWindowList(said);
  loaded.Unload(deadline);
  return windows;
}

}  // namespace trevask
