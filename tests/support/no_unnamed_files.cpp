#include "support/no_unnamed_files.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace trevask::testing {
namespace {

// The flag bit that tells O_TMPFILE apart: O_TMPFILE also carries
// O_DIRECTORY, which ordinary opens use too.
constexpr unsigned kUnnamedBit = static_cast<unsigned>(O_TMPFILE & ~O_DIRECTORY);

// Where the low half of a call's argument lies in seccomp_data (x86-64 is
// little-endian).
constexpr unsigned ArgumentOffset(unsigned index) {
  return static_cast<unsigned>(offsetof(seccomp_data, args)) + index * 8U;
}

}  // namespace

bool RefuseUnnamedFiles() noexcept {
#if defined(__x86_64__)
  sock_filter program[] = {
      // Another architecture's calls have other numbers: let them be.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 3, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // openat(dirfd, path, flags, mode)
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(2)),
      BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
      // open(path, flags, mode)
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(1)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
  };
  const sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
                             program};
  // Without this only a process with CAP_SYS_ADMIN may install a filter.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  return false;
#endif
}

}  // namespace trevask::testing
