#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "interfaces/errors.h"
#include "platform/win32/windows_error.h"

namespace trevask {
namespace {

class Win32OutputFile final : public OutputFile {
 public:
  explicit Win32OutputFile(std::string path) : path_(std::move(path)) {}
  Win32OutputFile(const Win32OutputFile&) = delete;
  Win32OutputFile& operator=(const Win32OutputFile&) = delete;
  ~Win32OutputFile() override { Close(); }

  // Opens the file; false when it cannot, with nothing on disk changed. Made
  // a method, not the constructor, so that the object exists before the
  // handle does: nothing the open makes can leak.
  bool Open() {
    file_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    created_ = GetLastError() != ERROR_ALREADY_EXISTS;
    on_disk_ = GetFileType(file_) == FILE_TYPE_DISK;
    return true;
  }

  void ReplaceContents(std::span<const std::uint8_t> data) override;
  bool IsRegularFile() const override { return on_disk_; }
  bool WasCreated() const override { return created_; }
  bool WasChanged() const override { return changed_; }
  void Remove() noexcept override {
    // Unshared and open, the file cannot be deleted until it is closed.
    Close();
    DeleteFileA(path_.c_str());
  }

 private:
  void Reserve(std::size_t size);
  void Close() noexcept {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool created_ = false;
  bool on_disk_ = false;
  bool changed_ = false;
};

void Win32OutputFile::ReplaceContents(std::span<const std::uint8_t> data) {
  if (on_disk_) {
    Reserve(data.size());
    changed_ = true;
    if (SetFilePointer(file_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      throw EWriteError(WindowsErrorMessage(GetLastError()));
    }
  }
  // The whole picture is written over the old contents, then the file is
  // cut to its length; devices and pipes have no length to cut.
  while (!data.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(file_, data.data(), chunk, &written, nullptr)) {
      throw EWriteError(WindowsErrorMessage(GetLastError()));
    }
    if (written == 0) throw EWriteError("Stream write error");
    data = data.subspan(written);
  }
  if (on_disk_ && !SetEndOfFile(file_)) throw EWriteError(WindowsErrorMessage(GetLastError()));
}

// Claims the room for a larger picture before the old one is touched, by
// writing past its end, so that on a full disk the old picture stays (the
// file is cut back to it). A file this save created holds nothing to keep.
void Win32OutputFile::Reserve(std::size_t size) {
  LARGE_INTEGER old_size{};
  if (created_ || !GetFileSizeEx(file_, &old_size)) return;
  auto end = static_cast<std::size_t>(old_size.QuadPart);
  if (end >= size || !SetFilePointerEx(file_, old_size, nullptr, FILE_BEGIN)) return;
  static constexpr char kZeros[64 * 1024] = {};
  while (end < size) {
    const auto chunk = static_cast<DWORD>(std::min(size - end, sizeof kZeros));
    DWORD written = 0;
    if (!WriteFile(file_, kZeros, chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      SetFilePointerEx(file_, old_size, nullptr, FILE_BEGIN);
      SetEndOfFile(file_);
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

}  // namespace trevask
