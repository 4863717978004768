#include "platform/win32/replacement_file.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <thread>

#include "interfaces/errors.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

// The new file's name, which a user may come across only should a run die
// in the instant between two of its steps, until the next run on the same
// picture: ".<name>.trevask-XXXXXX", in the picture's folder, hidden.
constexpr std::wstring_view kTag = L".trevask-";
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kLongestName = 255;
constexpr std::wstring_view kAlphabet =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// SetFileInformationByHandle's class for a rename that takes flags (Windows
// 10 1607 and later), and its request as that class lays it out; not every
// set of headers has them.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kReplaceIfExists = 0x1;
constexpr DWORD kPosixSemantics = 0x2;
constexpr std::size_t kLongestPath = 32767;

}  // namespace

struct ReplacementFile::RenameRequest {
  DWORD flags;
  HANDLE root;
  DWORD name_bytes;
  WCHAR name[kLongestPath + 1];
};

ReplacementFile::ReplacementFile() = default;
ReplacementFile::~ReplacementFile() { Discard(); }

namespace {

// Six characters no other name in the folder is likely to end with; the
// exclusive create settles any collision.
std::wstring RandomSuffix() {
  static unsigned calls = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t bits = (static_cast<std::uint64_t>(now.QuadPart) ^
                        static_cast<std::uint64_t>(GetCurrentProcessId()) << 40U ^ ++calls) *
                       0x9E3779B97F4A7C15U;
  std::wstring suffix;
  for (std::size_t i = 0; i < kRandomLength; ++i, bits >>= 6U) suffix += kAlphabet[bits & 63U];
  return suffix;
}

bool IsSuffix(std::wstring_view text) {
  return text.size() == kRandomLength && std::all_of(text.begin(), text.end(), [](wchar_t c) {
           return kAlphabet.find(c) != std::wstring_view::npos;
         });
}

// Deletes the new files that runs before this one left beside `target`
// (`folder` and `prefix`: its folder and the new files' names up to the
// random suffix). A run killed in the instant between its new file losing
// its mark for deletion and taking the path leaves one. A file another run
// still has open, as it has its own, cannot be opened without sharing and
// is left alone.
void DeleteLeftovers(const std::wstring& folder, const std::wstring& prefix) {
  if (prefix.find_first_of(L"*?") != std::wstring::npos) return;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = folder + prefix + std::wstring(kRandomLength, L'?');
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name(found.cFileName);
    if (!name.starts_with(prefix) || !IsSuffix(name.substr(prefix.size())) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    const std::wstring path = folder + std::wstring(name);
    HANDLE leftover = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (leftover != INVALID_HANDLE_VALUE) CloseHandle(leftover);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

bool ReplacementFile::Create(const std::wstring& target) {
  target_ = target;
  const std::size_t slash = target_.find_last_of(L"\\/");
  const std::wstring folder = target_.substr(0, slash == std::wstring::npos ? 0 : slash + 1);
  const std::wstring_view name =
      std::wstring_view(target_).substr(slash == std::wstring::npos ? 0 : slash + 1);
  const std::size_t room = kLongestName - 1 - kTag.size() - kRandomLength;
  std::wstring prefix = L".";
  prefix += name.substr(0, room);
  prefix += kTag;
  DeleteLeftovers(folder, prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring made = folder + prefix + RandomSuffix();
    // Renamed while open, through this handle or by name, and still open
    // for an instant once it has the path, when a reader may open it.
    file_ = FileHandle(CreateFileW(made.c_str(), GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY,
                                   nullptr));
    if (file_.Valid()) {
      name_ = std::move(made);
      // Deleted when its last handle closes, however this process ends,
      // until it is put in place.
      if (DeleteOnClose(true)) return true;
      const DWORD error = GetLastError();
      Discard();
      SetLastError(error);
      return false;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool ReplacementFile::DeleteOnClose(bool on) const {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(file_.Get(), FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

void ReplacementFile::Write(std::span<const std::uint8_t> data) {
  WriteAll(file_.Get(), data);
  // On the disk before it takes the path, so that after a crash the path
  // holds one picture or the other.
  if (!FlushFileBuffers(file_.Get())) throw EWriteError(WindowsErrorMessage(GetLastError()));
}

void ReplacementFile::Describe(DWORD attributes, LARGE_INTEGER creation) {
  FILE_BASIC_INFO basic{};  // times left at 0 stay as they are
  basic.CreationTime = creation;
  basic.FileAttributes = attributes;
  if (!SetFileInformationByHandle(file_.Get(), FileBasicInfo, &basic, sizeof basic)) {
    throw EWriteError(WindowsErrorMessage(GetLastError()));
  }
}

void ReplacementFile::PutInPlace(std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // Made before the file loses its mark, to keep that instant short.
  if (target_.size() <= kLongestPath) {
    request_ = std::make_unique<RenameRequest>();
    request_->root = nullptr;
    request_->name_bytes = static_cast<DWORD>(target_.size() * sizeof(WCHAR));
    std::copy(target_.begin(), target_.end(), request_->name);
  }
  for (;;) {
    // Not deleted from here on, unless the rename fails.
    if (!DeleteOnClose(false)) throw EWriteError(WindowsErrorMessage(GetLastError()));
    if (TryRename()) {
      file_.Close();
      name_.clear();
      return;
    }
    const DWORD error = GetLastError();
    DeleteOnClose(true);
    // A program holding the old file open without sharing its deletion
    // (and, under Wine, one holding it open at all) stops the rename until
    // it lets go. The old file was writable when this run opened it.
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!held) throw EWriteError(WindowsErrorMessage(error));
    if (std::chrono::steady_clock::now() >= give_up) {
      const DWORD now = GetFileAttributesW(target_.c_str());
      const bool read_only = now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY) != 0;
      throw EWriteError(
          WindowsErrorMessage(read_only ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ReplacementFile::TryRename() {
  // With POSIX semantics a reader that holds the old file, sharing its
  // deletion, keeps reading the old picture while the new one takes the
  // path; without, such a reader makes the rename wait. Both through this
  // handle: one call, so that the instant in which a killed run would leave
  // its file is as short as it can be.
  if (posix_rename_) {
    if (RenameThroughHandle(kFileRenameInfoEx, kReplaceIfExists | kPosixSemantics)) return true;
    const DWORD error = GetLastError();
    // An older Windows, a file system without it, or Wine: the classic
    // rename from here on.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) posix_rename_ = false;
  }
  // The same request, its first byte read as "replace if it exists".
  return RenameThroughHandle(FileRenameInfo, kReplaceIfExists);
}

bool ReplacementFile::RenameThroughHandle(FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags) const {
  if (!request_) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  request_->flags = flags;
  return SetFileInformationByHandle(file_.Get(), kind, request_.get(), sizeof(RenameRequest)) != 0;
}

void ReplacementFile::Discard() noexcept {
  if (!file_.Valid()) return;
  // Marked for deletion since it was made; should the mark have been lost
  // (a rename that failed and could not set it again), by name.
  const bool marked = DeleteOnClose(true);
  file_.Close();
  if (!marked && !name_.empty()) DeleteFileW(name_.c_str());
  name_.clear();
}

}  // namespace trevask
