// Reads a picture as a viewer, a web page or a backup would while Trevask
// replaces it, or holds it open as such a program might:
//   file_reader loop PATH READY STOP REPORT
//     opens PATH sharing reading, writing and deleting, reads it whole,
//     closes it, and again, until the file STOP exists; creates READY after
//     the first whole read, and at the end writes to REPORT
//     "reads N refused R missing M cut C versions V": opens refused, opens
//     that found no file, reads that did not hold a whole JPEG file (SOI at
//     the start, EOI at the end), and the distinct contents seen
//   file_reader hold SHARING PATH READY STOP
//     opens PATH for reading with SHARING ("rwd", "rw", "r" or "-" for
//     none), creates READY, and holds it until STOP exists
// Gives up after three minutes. Exit status 0, or 1 for an open that
// failed in hold, 2 for a wrong command line, 3 for a loop that timed out.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr ULONGLONG kGiveUpAfterMs = 180000;

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void Touch(const char* path) {
  const HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(file);
}

DWORD Sharing(const std::string& letters) {
  DWORD sharing = 0;
  if (letters.find('r') != std::string::npos) sharing |= FILE_SHARE_READ;
  if (letters.find('w') != std::string::npos) sharing |= FILE_SHARE_WRITE;
  if (letters.find('d') != std::string::npos) sharing |= FILE_SHARE_DELETE;
  return sharing;
}

bool WholeJpeg(const std::vector<unsigned char>& bytes) {
  const std::size_t n = bytes.size();
  return n >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[n - 2] == 0xFF &&
         bytes[n - 1] == 0xD9;
}

int Loop(const char* path, const char* ready, const char* stop, const char* report) {
  const ULONGLONG started = GetTickCount64();
  long reads = 0;
  long refused = 0;
  long missing = 0;
  long cut = 0;
  std::set<std::vector<unsigned char>> versions;
  bool timed_out = false;
  while (!Exists(stop)) {
    if (GetTickCount64() - started > kGiveUpAfterMs) {
      timed_out = true;
      break;
    }
    const HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      ++(error == ERROR_FILE_NOT_FOUND ? missing : refused);
      continue;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    ++reads;
    if (!WholeJpeg(bytes)) ++cut;
    versions.insert(std::move(bytes));
    if (reads == 1) Touch(ready);
  }
  FILE* out = std::fopen(report, "wb");
  if (out == nullptr) return 2;
  std::fprintf(out, "reads %ld refused %ld missing %ld cut %ld versions %zu\n", reads, refused,
               missing, cut, versions.size());
  std::fclose(out);
  return timed_out ? 3 : 0;
}

int Hold(const std::string& sharing, const char* path, const char* ready, const char* stop) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, sharing == "-" ? 0 : Sharing(sharing),
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  Touch(ready);
  const ULONGLONG started = GetTickCount64();
  while (!Exists(stop) && GetTickCount64() - started < kGiveUpAfterMs) Sleep(20);
  CloseHandle(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "loop") == 0)
    return Loop(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 6 && std::strcmp(argv[1], "hold") == 0)
    return Hold(argv[2], argv[3], argv[4], argv[5]);
  return 2;
}
