// The primary output of a Wayland compositor, through the compositor's own
// screen copy: the standard image copy protocol where it offers it, else
// wlroots' screen copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/screen.h"
#include "platform/wayland/output_copy.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_handles.h"

namespace trevask {

// An output as the compositor describes it.
struct WaylandOutput {
  std::uint32_t name = 0;  // the global's name in the registry
  WaylandObject<wl_output> output;
  WaylandObject<zxdg_output_v1> xdg_output;
  // Its place and size in the layout, in logical pixels: from xdg-output
  // where the compositor offers it, else from the output's own position and
  // its mode turned and divided by its scale.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool has_logical_size = false;
  int mode_width = 0;
  int mode_height = 0;
  int scale = 1;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
};

// Which output is primary, as Windows has it: the one whose rectangle holds
// the layout's point (0, 0); when none does, the one whose top-left corner
// comes first, top to bottom, then left to right. Null when there are none.
const WaylandOutput* ChoosePrimaryOutput(
    const std::vector<std::unique_ptr<WaylandOutput>>& outputs);

class WaylandScreen final : public ScreenDC {
 public:
  // Connects to the compositor at `socket` (a name in the runtime folder, or
  // an absolute path). Never raises: with no compositor there, the capture
  // raises instead.
  explicit WaylandScreen(const std::string& socket);
  ~WaylandScreen() override;

  // Whether the compositor offers a screen copy protocol, either of them;
  // asks it the first time. Raises EScreenUnavailable when it cannot be
  // reached or does not answer within the bound.
  bool OffersScreencopy();

  // The whole primary output in its device pixels (the buffer the
  // compositor fills, so a scaled output comes whole), without the pointer,
  // in the compositor's pixel format, upright once its transform is undone.
  // Raises EScreenUnavailable when the compositor has no screen copy
  // protocol or no output, refuses or fails the copy, offers only a pixel
  // format Trevask cannot read, loses the output or the connection, or does
  // not answer within the bound.
  ScreenFrame CopyPrimaryScreen() override;
  void Release() override;

 private:
  struct Globals;
  void BindGlobals(Deadline deadline);
  CopyProtocol Protocol() const;

  WaylandConnection connection_;
  std::unique_ptr<Globals> globals_;
};

}  // namespace trevask
