// The pointer as Windows draws it.
#pragma once

#include <optional>

#include "interfaces/screen.h"

namespace trevask {

// The cursor's image, drawn by the system at its own size for this
// process's scale, and where it is in virtual-screen coordinates, its hot
// spot taken off; nothing while the system says it shows no cursor (hidden,
// suppressed for touch and pen, or none set). Raises EScreenUnavailable,
// with the system's reason, when the cursor cannot be read: also under
// Wine for the X server's own pointer, which Wine says is showing but
// cannot hand over, never a picture without it.
std::optional<PointerImage> ReadPointerImage();

}  // namespace trevask
