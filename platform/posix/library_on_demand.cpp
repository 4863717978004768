#include "platform/posix/library_on_demand.h"

#include <dlfcn.h>

namespace trevask {

void* FindInLibrary(const char* soname, const char* name) {
  // Once the library is loaded, this finds it again; it stays loaded.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

}  // namespace trevask
