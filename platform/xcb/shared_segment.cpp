#include "platform/xcb/shared_segment.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "platform/xcb/xcb_handles.h"

namespace trevask {

SharedSegment::SharedSegment(xcb_connection_t* connection, SharedMemorySupport shared,
                             std::size_t size)
    : size_(size) {
  // A memfd segment gets the kernel's fault-around when it is read; a SysV
  // segment faults page by page.
  if (shared.file_handles && TryMappedFile(connection)) return;
  if (shared.segments) TrySysV(connection);  // else none: Segment() stays 0
}

bool SharedSegment::TryMappedFile(xcb_connection_t* connection) {
  const int fd = ::memfd_create("trevask-capture", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* mapped = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(size_)) == 0) {
    mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (mapped == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  // XCB closes the descriptor once it has been sent.
  const xcb_shm_seg_t segment = xcb_generate_id(connection);
  const XcbReply<xcb_generic_error_t> error(
      xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment, fd, 0)));
  if (error || xcb_connection_has_error(connection) != 0) {
    ::munmap(mapped, size_);
    return false;
  }
  kind_ = Kind::kMappedFile;
  data_ = static_cast<std::uint8_t*>(mapped);
  segment_ = segment;
  return true;
}

bool SharedSegment::TrySysV(xcb_connection_t* connection) {
  const int id = ::shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* attached = ::shmat(id, nullptr, 0);
  // shmat's failure value is (void*)-1.
  if (attached == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    ::shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(connection);
  const XcbReply<xcb_generic_error_t> error(xcb_request_check(
      connection, xcb_shm_attach_checked(connection, segment, static_cast<std::uint32_t>(id), 0)));
  // Marked for removal only now that the server has attached it (or
  // failed to): removed earlier, the server could no longer find it.
  ::shmctl(id, IPC_RMID, nullptr);
  if (error || xcb_connection_has_error(connection) != 0) {
    ::shmdt(attached);
    return false;
  }
  kind_ = Kind::kSysV;
  data_ = static_cast<std::uint8_t*>(attached);
  segment_ = segment;
  return true;
}

SharedSegment::~SharedSegment() {
  switch (kind_) {
    case Kind::kMappedFile:
      ::munmap(data_, size_);
      break;
    case Kind::kSysV:
      ::shmdt(data_);
      break;
    case Kind::kNone:
      break;
  }
}

}  // namespace trevask
