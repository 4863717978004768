// Starting a Windows program as the test helpers do: sharing this program's
// standard handles, and waiting for it to end.
#pragma once

#include <windows.h>

#include <string>

// Starts `application` with `command_line` as its raw command line, on
// `desktop` ("station\\desktop"; null: this program's own), and returns its
// exit status once it has ended; 102 when it cannot be started.
inline int StartAndWait(const char* application, std::string command_line,
                        const char* desktop = nullptr) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  std::string desktop_name = desktop != nullptr ? desktop : "";
  if (desktop != nullptr) startup.lpDesktop = desktop_name.data();
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(application, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 102;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 103;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
