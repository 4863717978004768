// Where a piece of code lies, as the last-chance report names it.
#pragma once

#include <cstdint>
#include <string>

namespace trevask {

// The file name (no folder) of the module that holds the code, and the
// code's address relative to that module's load address.
struct CodeLocation {
  std::string module_name;
  std::uintptr_t offset = 0;
};

}  // namespace trevask
