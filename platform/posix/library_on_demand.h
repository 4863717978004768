// Functions of a shared library that the program is not linked against,
// loaded the first time one is wanted: libraries only some back-ends use
// would otherwise cost every run their loading at its start.
#pragma once

namespace trevask {

// The function `name` of the library `soname`, loading the library if it is
// not loaded yet; null when either cannot be had.
void* FindInLibrary(const char* soname, const char* name);

template <typename Function>
Function* FindInLibrary(const char* soname, const char* name) {
  // dlsym's documented way to a function.
  return reinterpret_cast<Function*>(FindInLibrary(soname, name));  // NOLINT
}

}  // namespace trevask
