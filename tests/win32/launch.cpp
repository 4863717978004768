// launch.exe COMMAND-LINE-FILE APPLICATION
// Starts APPLICATION with exactly the bytes of COMMAND-LINE-FILE as its raw
// command line (as a shell or a scheduled task would hand it over), sharing
// this program's standard output, and exits with its exit status.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "start_and_wait.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: launch COMMAND-LINE-FILE APPLICATION\n", stderr);
    return 100;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) return 101;
  std::string command_line{std::istreambuf_iterator<char>(file), {}};

  return StartAndWait(argv[2], std::move(command_line));
}
