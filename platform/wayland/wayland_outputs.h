// The outputs of a Wayland compositor, as it describes them to any client:
// their names, places and sizes. Shared by the back-ends that find the
// monitors of a Wayland session this way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/monitors.h"
#include "platform/wayland/wayland_handles.h"

namespace trevask {

// An output as the compositor describes it.
struct WaylandOutput {
  std::uint32_t name = 0;  // the global's name in the registry
  WaylandObject<wl_output> output;
  WaylandObject<zxdg_output_v1> xdg_output;
  std::string connector;  // the compositor's name for it ("DP-1", "HEADLESS-2")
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

using WaylandOutputs = std::vector<std::unique_ptr<WaylandOutput>>;

// Binds the wl_output global `name` that the registry announced at
// `version`, and listens to its description.
void AddOutput(wl_registry* registry, std::uint32_t name, std::uint32_t version,
               WaylandOutputs& outputs);

// Asks xdg-output for each output's logical place; its answers come with the
// next round trip, after which CompleteOutputs fills in what is missing.
void AskLogicalPlaces(zxdg_output_manager_v1* manager, const WaylandOutputs& outputs);

// The logical size of each output xdg-output did not describe: its mode as
// the layout sees it.
void CompleteOutputs(const WaylandOutputs& outputs);

// Which output is primary, as Windows has it: the one whose rectangle holds
// the layout's point (0, 0); when none does, the one whose top-left corner
// comes first, top to bottom, then left to right. Null when there are none.
const WaylandOutput* ChoosePrimaryOutput(const WaylandOutputs& outputs);

// The outputs that show a picture (those with a mode), in the same order,
// and each as a monitor.
struct DescribedOutputs {
  std::vector<const WaylandOutput*> outputs;
  std::vector<MonitorInfo> monitors;
  double scale = 1;  // the places' pixels over the layout's logical ones
};

// `logical`, a rectangle of the layout, in the pixels of the picture of all
// outputs painted at `scale`, its edges rounded as the outputs' are.
DesktopRect ScaledPlace(const DesktopRect& logical, double scale);

// The outputs as monitors: each output's own picture is its mode, upright;
// the picture of all of them is the layout painted at the largest scale
// among them (device pixels over logical pixels), as the compositors' own
// tools paint it, so that with equal scales every output keeps its own
// pixels. An output with no mode shows nothing to copy and is left out.
DescribedOutputs DescribeMonitors(const WaylandOutputs& outputs);

}  // namespace trevask
