/*
 * Asks Windows afresh on each call and turns the answer into the program's own types; no state is
 * kept here, so the functions may be called in any order.
 */
#include "platform/win32/win32_process.h"

#include <windows.h>

#include <string>

namespace trevask {

const char* ReadCommandLine() { return GetCommandLineA(); }

LocalTime ReadLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {.year = now.wYear,
          .month = now.wMonth,
          .day = now.wDay,
          .hour = now.wHour,
          .minute = now.wMinute};
}

bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

CodeLocation LocateCode(const void* address) {
  HMODULE module = nullptr;
  // The flags make the call take an address inside a module in place of a name, and leave the
  // module's reference count alone, so there is no handle to give back.
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    module = GetModuleHandleA(nullptr);
  }
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  std::string name(path, length);
  const std::size_t separator = name.find_last_of("\\/:");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  CodeLocation where{name, 0};
  // A null address keeps the offset 0; an address in no module is measured from the program's
  // base.
  if (address != nullptr) {
    where.offset =
        reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  }
  return where;
}

int UsableProcessors() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0) return 1;
  int count = 0;
  // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3.
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

}  // namespace trevask
