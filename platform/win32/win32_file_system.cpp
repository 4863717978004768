#include "platform/win32/win32_file_system.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/errors.h"
#include "platform/win32/file_handle.h"
#include "platform/win32/replacement_file.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

// How long a program that holds the old picture open may keep the new one
// from its place: a viewer or a backup reading it lets go within that.
constexpr std::chrono::milliseconds kPatience(2000);

// The attributes a replacement keeps of the file it replaces (read-only
// only where a user that may write one anyway runs it, as root under Wine).
// A replaced file has changed, as one written over would have: it is to be
// archived.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The path as the system's wide calls take it, from the program's code page.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// "\\?\" before a full path, so that the new file's longer name is not cut
// by the old limit of 260 characters.
std::wstring Verbatim(std::wstring path) {
  if (path.starts_with(L"\\\\?\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

// The full path of a file that does not exist yet; empty when the path is
// not one a new file can be made at beside others (a device's namespace).
std::wstring FullPathOfNew(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return {};
  full.resize(written);
  if (full.starts_with(L"\\\\.\\") || full.ends_with(L'\\') || full.ends_with(L'/')) return {};
  return Verbatim(std::move(full));
}

// Whether the file's access list is its own, not taken from its folder (a
// user turned inheritance off), which a new file in the folder would not
// get.
bool HasOwnAccessList(HANDLE file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;  // a file system without access lists
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool own = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 &&
                   (control & SE_DACL_PROTECTED) != 0;
  LocalFree(descriptor);
  return own;
}

// The path of the file `file` is, links followed.
std::wstring FinalPath(HANDLE file) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) return Verbatim(std::wstring(path.data(), length));
    path.resize(length + 1);
  }
}

// The output file. Where it can, a save writes the picture to a new file in
// the same folder and puts that in the path's place in one step, so that a
// reader opening the path gets the old picture or the new one, whole, and a
// run that dies leaves one of them. Where the new file could not take the
// old one's place unnoticed (not a file on a disk, several names, an access
// list of its own, a reparse point), the old file is held without sharing
// and written over, so that no reader sees it half-written.
class Win32OutputFile final : public OutputFile {
 public:
  explicit Win32OutputFile(const std::string& path) : wide_path_(Widen(path)) {}
  Win32OutputFile(const Win32OutputFile&) = delete;
  Win32OutputFile& operator=(const Win32OutputFile&) = delete;
  ~Win32OutputFile() override = default;

  // Opens the file, or for a new one makes sure the folder takes it; false
  // when it cannot, with nothing on disk changed and the reason as the
  // last error. Made a method, not the constructor, so that the object
  // exists before the handles do: nothing the open makes can leak.
  bool Open();

  void ReplaceContents(std::span<const std::uint8_t> data) override;
  bool IsRegularFile() const override { return on_disk_; }
  bool WasCreated() const override { return created_; }
  bool WasChanged() const override { return changed_; }
  void Remove() noexcept override {
    // Unshared and open, the file cannot be deleted until it is closed.
    file_.Close();
    DeleteFileW(wide_path_.c_str());
  }

 private:
  bool OpenInPlace(DWORD disposition);
  bool PrepareReplacement();
  void WriteInPlace(std::span<const std::uint8_t> data);
  void Reserve(std::size_t size);

  std::wstring wide_path_;
  // The file at the path, held open until it is replaced or written over;
  // none for a new file that goes in one step.
  FileHandle file_;
  ReplacementFile replacement_;  // none where the file is written in place
  BY_HANDLE_FILE_INFORMATION old_{};
  bool created_ = false;
  bool on_disk_ = false;
  bool changed_ = false;
};

bool Win32OutputFile::Open() {
  // Opened for writing first, to find what the open of a file to write
  // would refuse: a missing folder, a read-only file, a folder at the path,
  // a file that another program holds without sharing its writing.
  file_ = FileHandle(CreateFileW(wide_path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_.Valid()) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    // No empty file is put at the path while the picture is taken: a reader
    // would take it for the picture. The new file shows now that the folder
    // is there and takes new files.
    const std::wstring target = FullPathOfNew(wide_path_);
    if (target.empty()) return OpenInPlace(OPEN_ALWAYS);
    on_disk_ = true;
    return replacement_.Create(target);
  }
  on_disk_ = GetFileType(file_.Get()) == FILE_TYPE_DISK;
  if (on_disk_ && PrepareReplacement()) {
    // Then held until the new file takes its place, sharing no writing, so
    // that another run finds it in use, and only reading it, so that any
    // reader may still open it.
    file_.Close();
    file_ = FileHandle(CreateFileW(wide_path_.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    return file_.Valid();
  }
  // Written in place, without sharing: reopened, as a handle's sharing is
  // set when it is opened.
  file_.Close();
  return OpenInPlace(OPEN_EXISTING);
}

bool Win32OutputFile::OpenInPlace(DWORD disposition) {
  file_ = FileHandle(CreateFileW(wide_path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_.Valid()) return false;
  created_ = disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS;
  on_disk_ = GetFileType(file_.Get()) == FILE_TYPE_DISK;
  return true;
}

bool Win32OutputFile::PrepareReplacement() {
  // A new file would split the old one's other names from it, lose what a
  // reparse point (a cloud placeholder, a deduplicated file) makes of it,
  // or take the folder's access list in place of the file's own.
  if (!GetFileInformationByHandle(file_.Get(), &old_) || old_.nNumberOfLinks != 1 ||
      (old_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      HasOwnAccessList(file_.Get())) {
    return false;
  }
  // A link's target is replaced in its own folder; the link stays.
  const std::wstring target = FinalPath(file_.Get());
  // A folder this run may not write to keeps the file where it is.
  return !target.empty() && replacement_.Create(target);
}

void Win32OutputFile::ReplaceContents(std::span<const std::uint8_t> data) {
  if (!replacement_.Created()) {
    WriteInPlace(data);
    return;
  }
  replacement_.Write(data);
  const bool replaces = file_.Valid();
  LARGE_INTEGER creation{};
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (replaces) {
    creation.LowPart = old_.ftCreationTime.dwLowDateTime;
    creation.HighPart = static_cast<LONG>(old_.ftCreationTime.dwHighDateTime);
    attributes |= old_.dwFileAttributes & kKeptAttributes;
  }
  replacement_.Describe(attributes, creation);
  // This run's own hold on the old file would stop the rename.
  file_.Close();
  replacement_.PutInPlace(kPatience);
  created_ = !replaces;
  changed_ = replaces;
}

void Win32OutputFile::WriteInPlace(std::span<const std::uint8_t> data) {
  if (on_disk_) {
    Reserve(data.size());
    changed_ = true;
    if (SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      throw EWriteError(WindowsErrorMessage(GetLastError()));
    }
  }
  // The whole picture is written over the old contents, then the file is
  // cut to its length; devices and pipes have no length to cut.
  WriteAll(file_.Get(), data);
  if (on_disk_ && !SetEndOfFile(file_.Get())) {
    throw EWriteError(WindowsErrorMessage(GetLastError()));
  }
}

// Claims the room for a larger picture before the old one is touched, by
// writing past its end, so that on a full disk the old picture stays (the
// file is cut back to it). A file this save created holds nothing to keep.
void Win32OutputFile::Reserve(std::size_t size) {
  LARGE_INTEGER old_size{};
  if (created_ || !GetFileSizeEx(file_.Get(), &old_size)) return;
  auto end = static_cast<std::size_t>(old_size.QuadPart);
  if (end >= size || !SetFilePointerEx(file_.Get(), old_size, nullptr, FILE_BEGIN)) return;
  static constexpr char kZeros[64 * 1024] = {};
  while (end < size) {
    const auto chunk = static_cast<DWORD>(std::min(size - end, sizeof kZeros));
    DWORD written = 0;
    if (!WriteFile(file_.Get(), kZeros, chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      SetFilePointerEx(file_.Get(), old_size, nullptr, FILE_BEGIN);
      SetEndOfFile(file_.Get());
      throw EWriteError(WindowsErrorMessage(error));
    }
    end += written;
  }
}

}  // namespace

std::unique_ptr<OutputFile> Win32FileSystem::OpenOutputFile(const std::string& path) {
  auto file = std::make_unique<Win32OutputFile>(path);
  if (!file->Open()) throw EFCreateError(WindowsErrorMessage(GetLastError()));
  return file;
}

namespace {

// Standard output as the process was given it, written with WriteFile: no
// library stands between, so no byte is translated.
class StandardOutputFile final : public OutputFile {
 public:
  void ReplaceContents(std::span<const std::uint8_t> data) override {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
      throw EWriteError("Cannot write the picture to standard output: there is none");
    }
    std::size_t written = 0;
    while (written < data.size()) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1U << 30U));
      DWORD count = 0;
      if (!WriteFile(output, data.data() + written, chunk, &count, nullptr) || count == 0) {
        throw EWriteError("Cannot write the picture to standard output: " +
                          WindowsErrorMessage(GetLastError()));
      }
      written += count;
    }
  }
  bool IsRegularFile() const override { return false; }
  bool WasCreated() const override { return false; }
  bool WasChanged() const override { return false; }
  void Remove() noexcept override {}
};

}  // namespace

std::unique_ptr<OutputFile> Win32FileSystem::OpenStandardOutput() {
  return std::make_unique<StandardOutputFile>();
}

}  // namespace trevask
