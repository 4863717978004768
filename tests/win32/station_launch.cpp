// station_launch.exe STATION APPLICATION [ARGUMENT ...]
// Starts APPLICATION with the ARGUMENTs, sharing this program's standard
// handles, and exits with its exit status. STATION says where it runs:
//   interactive  on this program's own desktop, as a logged-on user's task
//   hidden       on the Default desktop of a new window station that is not
//                interactive (no WSF_VISIBLE), as a service, or a task run
//                whether the user is logged on or not, gets
// Its own failures are exit statuses from 100 up.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "start_and_wait.h"

namespace {

std::string Quoted(const char* argument) {
  if (*argument != '\0' && std::strpbrk(argument, " \t\"") == nullptr) return argument;
  std::string quoted = "\"";
  for (const char* c = argument; *c != '\0'; ++c) {
    if (*c == '"') quoted += '\\';
    quoted += *c;
  }
  return quoted + "\"";
}

// Makes the hidden station and its desktop; the name to start a program on
// them, or "" on failure.
std::string MakeHiddenDesktop() {
  const HWINSTA station = CreateWindowStationA(
      "TrevaskHidden", 0, WINSTA_ALL_ACCESS | READ_CONTROL | WRITE_DAC, nullptr);
  if (station == nullptr) return {};
  USEROBJECTFLAGS flags{};
  flags.dwFlags = 0;  // not WSF_VISIBLE
  SetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags);
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
      (flags.dwFlags & WSF_VISIBLE) != 0) {
    return {};
  }
  // A desktop is made in the calling process's window station.
  const HWINSTA own = GetProcessWindowStation();
  if (!SetProcessWindowStation(station)) return {};
  const HDESK desktop = CreateDesktopA("Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(own);
  // Both stay open until this program ends, so that they outlive the child's start.
  return desktop != nullptr ? "TrevaskHidden\\Default" : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: station_launch interactive|hidden APPLICATION [ARGUMENT ...]\n", stderr);
    return 100;
  }
  const std::string where = argv[1];
  std::string desktop;
  if (where == "hidden") {
    desktop = MakeHiddenDesktop();
    if (desktop.empty()) return 101;
  } else if (where != "interactive") {
    return 100;
  }
  std::string command_line = Quoted(argv[2]);
  for (int i = 3; i < argc; ++i) {
    command_line += ' ';
    command_line += Quoted(argv[i]);
  }

  return StartAndWait(argv[2], std::move(command_line),
                      desktop.empty() ? nullptr : desktop.c_str());
}
