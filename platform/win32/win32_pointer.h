// The pointer as Windows draws it.
#pragma once

#include <optional>

#include "interfaces/screen.h"

namespace trevask {

// The cursor's image, drawn by the system at its own size for this
// process's scale, and where it is in virtual-screen coordinates, its hot
// spot taken off; nothing while the cursor is hidden. Raises
// EScreenUnavailable, with the system's reason, when the cursor cannot be
// read.
std::optional<PointerImage> ReadPointerImage();

}  // namespace trevask
