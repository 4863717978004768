/*
 * Gathers what the compositor says about its outputs and turns it into monitors with places in one
 * common picture. The listeners write straight into each WaylandOutput as events are dispatched,
 * so the order of calls matters: AddOutput, then AskLogicalPlaces, then a round trip, then
 * CompleteOutputs for those xdg-output left undescribed. DescribeMonitors expects that finished
 * state, picks one scale for the whole layout and places each output by it.
 */
#include "platform/wayland/wayland_outputs.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace trevask {
namespace {

// Version 4 of wl_output is the one that adds the name event, which fills `connector`.
constexpr std::uint32_t kOutputVersion = 4;

// The odd values 1, 3, 5 and 7 are the turns by 90 and 270 degrees, plain and flipped.
bool TurnsAQuarter(std::int32_t output_transform) { return (output_transform & 1) != 0; }

constexpr wl_output_listener kOutputListener = {
    .geometry =
        [](void* data, wl_output* /*output*/, std::int32_t x, std::int32_t y,
           std::int32_t /*physical_width*/, std::int32_t /*physical_height*/,
           std::int32_t /*subpixel*/, const char* /*make*/, const char* /*model*/,
           std::int32_t transform) {
          auto* output = static_cast<WaylandOutput*>(data);
          // Geometry can be sent again later; it must not overwrite the place xdg-output gave.
          if (!output->has_logical_size) {
            output->x = x;
            output->y = y;
          }
          output->transform = transform;
        },
    .mode =
        [](void* data, wl_output* /*output*/, std::uint32_t flags, std::int32_t width,
           std::int32_t height, std::int32_t /*refresh*/) {
          // A compositor may announce several modes, and only the current one gives the size of
          // the picture.
          if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
          auto* output = static_cast<WaylandOutput*>(data);
          output->mode_width = width;
          output->mode_height = height;
        },
    .done = [](void* /*data*/, wl_output* /*output*/) {},
    .scale = [](void* data, wl_output* /*output*/,
                std::int32_t factor) { static_cast<WaylandOutput*>(data)->scale = factor; },
    .name = [](void* data, wl_output* /*output*/,
               const char* name) { static_cast<WaylandOutput*>(data)->connector = name; },
    .description = [](void* /*data*/, wl_output* /*output*/, const char* /*description*/) {},
};

constexpr zxdg_output_v1_listener kXdgOutputListener = {
    .logical_position =
        [](void* data, zxdg_output_v1* /*xdg_output*/, std::int32_t x, std::int32_t y) {
          auto* output = static_cast<WaylandOutput*>(data);
          output->x = x;
          output->y = y;
          // Set with the position too, so that a later geometry event leaves x and y alone.
          output->has_logical_size = true;
        },
    .logical_size =
        [](void* data, zxdg_output_v1* /*xdg_output*/, std::int32_t width, std::int32_t height) {
          auto* output = static_cast<WaylandOutput*>(data);
          output->width = width;
          output->height = height;
          output->has_logical_size = true;
        },
    .done = [](void* /*data*/, zxdg_output_v1* /*xdg_output*/) {},
    // wl_output's own name, where it has one, is the same.
    .name =
        [](void* data, zxdg_output_v1* /*xdg_output*/, const char* name) {
          auto* output = static_cast<WaylandOutput*>(data);
          if (output->connector.empty()) output->connector = name;
        },
    .description = [](void* /*data*/, zxdg_output_v1* /*xdg_output*/,
                      const char* /*description*/) {},
};

// The output's own picture: its mode, upright.
std::pair<int, int> DeviceSize(const WaylandOutput& output) {
  // A 1920x1080 mode with transform 1 gives 1080x1920.
  if (TurnsAQuarter(output.transform)) return {output.mode_height, output.mode_width};
  return {output.mode_width, output.mode_height};
}

}  // namespace

void AddOutput(wl_registry* registry, std::uint32_t name, std::uint32_t version,
               WaylandOutputs& outputs) {
  auto output = std::make_unique<WaylandOutput>();
  output->name = name;
  output->output.reset(static_cast<wl_output*>(
      wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion))));
  // The listener keeps this raw pointer. It stays good when the vector grows, because the vector
  // holds the output through a unique_ptr.
  wl_output_add_listener(output->output.get(), &kOutputListener, output.get());
  outputs.push_back(std::move(output));
}

void AskLogicalPlaces(zxdg_output_manager_v1* manager, const WaylandOutputs& outputs) {
  // Without the manager has_logical_size stays false, and CompleteOutputs works out the sizes
  // instead.
  if (manager == nullptr) return;
  for (const auto& output : outputs) {
    output->xdg_output.reset(zxdg_output_manager_v1_get_xdg_output(manager, output->output.get()));
    zxdg_output_v1_add_listener(output->xdg_output.get(), &kXdgOutputListener, output.get());
  }
}

void CompleteOutputs(const WaylandOutputs& outputs) {
  for (const auto& output : outputs) {
    if (output->has_logical_size) continue;
    // No xdg-output: the output's own place, and its mode as the layout
    // sees it.
    const auto [width, height] = DeviceSize(*output);
    // The lower bound of 1 keeps the divisions below from dividing by zero. A 3840x2160 mode at
    // scale 2 becomes 1920x1080.
    const int scale = std::max(output->scale, 1);
    output->width = width / scale;
    output->height = height / scale;
  }
}

const WaylandOutput* ChoosePrimaryOutput(const WaylandOutputs& outputs) {
  const WaylandOutput* first = nullptr;
  for (const auto& output : outputs) {
    // The right and bottom edges are outside: an output at x -1920, 1920 wide, ends at 0 and does
    // not hold the point.
    if (output->x <= 0 && output->y <= 0 && output->x + output->width > 0 &&
        output->y + output->height > 0) {
      return output.get();
    }
    // The pair puts y first, so height in the layout decides before the left edge does.
    if (first == nullptr || std::pair(output->y, output->x) < std::pair(first->y, first->x)) {
      first = output.get();
    }
  }
  return first;
}

// Scales the edges and takes the size from their difference, so outputs that touch still touch. At
// 1.5, two outputs 213 wide at 0 and 213 become 0 to 320 and 320 to 639; scaling the second width
// by itself would give 320 and an overlap.
DesktopRect ScaledPlace(const DesktopRect& logical, double scale) {
  const auto scaled = [scale](int value) { return static_cast<int>(std::lround(value * scale)); };
  const int left = scaled(logical.x);
  const int top = scaled(logical.y);
  return {left, top, scaled(logical.x + logical.width) - left,
          scaled(logical.y + logical.height) - top};
}

DescribedOutputs DescribeMonitors(const WaylandOutputs& outputs) {
  double factor = 1;
  for (const auto& output : outputs) {
    const auto [width, height] = DeviceSize(*output);
    // Starting from 1, the factor only grows. Both axes count, and a size of zero is passed over
    // rather than divided by.
    if (output->width > 0) factor = std::max(factor, static_cast<double>(width) / output->width);
    if (output->height > 0) {
      factor = std::max(factor, static_cast<double>(height) / output->height);
    }
  }
  // Compositors round a fractionally scaled output's logical size to whole
  // pixels (320 device pixels at 1.5 are 213 logical ones), which would make
  // the scale 1.502; scales come in 120ths, as the fractional scale protocol
  // has them.
  factor = std::round(factor * 120) / 120;
  const WaylandOutput* primary = ChoosePrimaryOutput(outputs);
  DescribedOutputs described;
  described.scale = factor;
  for (const auto& output : outputs) {
    const auto [width, height] = DeviceSize(*output);
    if (width <= 0 || height <= 0) continue;
    // Both lists grow together, so one index names the same output in each. The pointers are
    // borrowed from `outputs`, which must outlive the result.
    described.outputs.push_back(output.get());
    described.monitors.push_back(
        {.name = output->connector,
         .place = ScaledPlace({output->x, output->y, output->width, output->height}, factor),
         .picture_width = width,
         .picture_height = height,
         .primary = output.get() == primary});
  }
  return described;
}

}  // namespace trevask
