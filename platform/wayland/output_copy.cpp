#include "platform/wayland/output_copy.h"

namespace trevask {

CopyProtocol ChooseCopyProtocol(const OfferedCopyGlobals& offered) noexcept {
  if (!offered.shm) return CopyProtocol::kNone;
  if (offered.image_copy_capture && offered.output_capture_source) {
    return CopyProtocol::kImageCopyCapture;
  }
  return offered.screencopy ? CopyProtocol::kScreencopy : CopyProtocol::kNone;
}

}  // namespace trevask
