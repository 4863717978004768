// version_info.exe EXECUTABLE
// Prints the subsystem in EXECUTABLE's header (2: Windows, 3: console), and
// what Windows reads from its resources: its version information (through
// GetFileVersionInfoA) and its application manifest.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each report goes straight to standard output as it is found, so a later failure leaves the
// earlier lines printed and tells its stage by the exit status. The subsystem comes from the
// file's raw headers, the version data from one buffer that main fills and VerQueryValueA points
// into, and the manifest from a resource mapping. A string absent from the version data prints no
// line and is not an error.
void PrintString(const std::vector<char>& info, const char* language, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\") + language + "\\" + name;
  if (VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
    std::printf("%s: %s\n", name, value);
  }
}

// The Subsystem field of the file's optional header, or -1.
int Subsystem(const char* path) {
  std::ifstream file(path, std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS64 nt{};
  // The order matters: e_lfanew is used as an offset only after the DOS signature has matched, and
  // a short read ends the chain with -1.
  if (!file.read(reinterpret_cast<char*>(&dos), sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
      !file.seekg(dos.e_lfanew) || !file.read(reinterpret_cast<char*>(&nt), sizeof nt) ||
      nt.Signature != IMAGE_NT_SIGNATURE) {
    return -1;
  }
  // Subsystem lies at the same offset in 32-bit and 64-bit optional headers, so the 64-bit layout
  // serves for both.
  return nt.OptionalHeader.Subsystem;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  _setmode(_fileno(stdout), _O_BINARY);  // the manifest's bytes as they are
  std::printf("subsystem: %d\n", Subsystem(argv[1]));
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoA(argv[1], 0, size, info.data())) return 101;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length)) return 102;
  // Each DWORD packs two 16-bit parts, high word first: 0x00010002 prints as 1.2.
  std::printf("file version: %d.%d.%d.%d\n", HIWORD(fixed->dwFileVersionMS),
              LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
              LOWORD(fixed->dwFileVersionLS));
  std::printf("product version: %d.%d.%d.%d\n", HIWORD(fixed->dwProductVersionMS),
              LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
              LOWORD(fixed->dwProductVersionLS));

  struct Translation {
    WORD language;
    WORD code_page;
  }* translations = nullptr;
  // The length is in bytes, and must cover one whole entry before the first is read; further
  // translations are not looked at.
  if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translations), &length) &&
      length >= sizeof(Translation)) {
    char language[16];
    // The string table is named by eight hex digits: language 0x0409 with code page 0x04B0 gives
    // "040904b0".
    std::snprintf(language, sizeof language, "%04x%04x", translations->language,
                  translations->code_page);
    for (const char* name : {"FileDescription", "ProductName", "FileVersion", "ProductVersion",
                             "InternalName", "OriginalFilename"}) {
      PrintString(info, language, name);
    }
  }

  // Mapped as data, the executable's resources can be read without running its code.
  const HMODULE module =
      LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return 103;
  const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  if (resource == nullptr) return 104;
  const HGLOBAL loaded = LoadResource(module, resource);
  const char* manifest = static_cast<const char*>(LockResource(loaded));
  std::printf("manifest:\n");
  // Resource data carries no terminating null, so its length comes from SizeofResource.
  std::fwrite(manifest, 1, SizeofResource(module, resource), stdout);
  return 0;
}
