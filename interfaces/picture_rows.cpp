/*
 * Counts three bytes for kBgr and kRgb, otherwise four.
 */
#include "interfaces/picture_rows.h"

namespace trevask {

int BytesPerPixel(RowLayout layout) {
  return layout == RowLayout::kBgr || layout == RowLayout::kRgb ? 3 : 4;
}

}  // namespace trevask
