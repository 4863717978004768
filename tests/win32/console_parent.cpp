// console_parent.exe CONSOLE OUTPUT APPLICATION COMMAND-LINE-FILE
// Starts APPLICATION with exactly the bytes of COMMAND-LINE-FILE as its raw
// command line, as a prompt or a scheduled task would, and waits for it.
//   CONSOLE  "console": from a console of this program's own, as a prompt;
//            "none": from no console at all, as the Task Scheduler
//   OUTPUT   a file for the program's standard output, or "-" for none; its
//            standard error is never given a handle
// Prints "status: N", then "console:" and the console's lines as the
// program left them (none without a console). Its own failures are exit
// statuses from 100 up.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The text of the console's rows up to its cursor, each without the spaces
// that fill it out.
std::string ConsoleText() {
  const HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) return {};
  std::string text;
  std::vector<char> row(static_cast<std::size_t>(info.dwSize.X));
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterA(console, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                &read);
    std::string line(row.data(), read);
    line.erase(line.find_last_not_of(' ') + 1);
    if (y < info.dwCursorPosition.Y || !line.empty()) text += line + "\n";
  }
  CloseHandle(console);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 100;
  // This program's own standard output, which the console made below would
  // take over.
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  std::ifstream file(argv[4], std::ios::binary);
  if (!file) return 101;
  std::string command_line{std::istreambuf_iterator<char>(file), {}};

  const bool console = std::strcmp(argv[1], "console") == 0;
  FreeConsole();
  if (console && !AllocConsole()) return 102;
  // Rows wide enough that no line is wrapped.
  if (console && !SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), COORD{1000, 100})) {
    return 106;
  }

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE output = nullptr;
  if (std::strcmp(argv[2], "-") != 0) {
    output = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return 103;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(argv[3], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 104;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 105;
  GetExitCodeProcess(process.hProcess, &status);
  if (output != nullptr) CloseHandle(output);

  const std::string text = "status: " + std::to_string(status) + "\nconsole:\n" +
                           (console ? ConsoleText() : std::string());
  DWORD written = 0;
  WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return 0;
}
