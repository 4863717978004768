// What the encoder would read of a picture, as plain blue, green, red rows.
#pragma once

#include "interfaces/picture_rows.h"
#include "interfaces/rgb24_copy.h"

namespace trevask::testing {

// Every row of `rows`, read where they lie (whatever their layout) or
// converted.
Rgb24Copy ReadAllRows(const PictureRows& rows);

}  // namespace trevask::testing
