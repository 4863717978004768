// The two protocols through which a Wayland compositor copies an output into
// a client's shared-memory buffer: the standard image copy
// (ext-image-copy-capture, with output sources) and wlroots' screen copy,
// which compositors are leaving for it.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "interfaces/screen.h"
#include "platform/posix/deadline.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_handles.h"

namespace trevask {

// The globals of a compositor that a copy needs.
struct OfferedCopyGlobals {
  bool shm = false;
  bool image_copy_capture = false;     // ext_image_copy_capture_manager_v1
  bool output_capture_source = false;  // ext_output_image_capture_source_manager_v1
  bool screencopy = false;             // zwlr_screencopy_manager_v1
};

enum class CopyProtocol { kNone, kImageCopyCapture, kScreencopy };

// The standard protocol where the compositor offers it whole, else wlroots'
// screen copy; neither without shared memory.
CopyProtocol ChooseCopyProtocol(const OfferedCopyGlobals& offered) noexcept;

// The output to copy, as the compositor described it.
struct OutputToCopy {
  wl_output* output = nullptr;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;  // its wl_output.transform
  std::function<bool()> gone;                           // whether the compositor has taken it away
  bool with_pointer = false;                            // the compositor draws the pointer in
  // Only this part of the output, in its logical pixels from its corner,
  // where the protocol can read a part (wlroots' screen copy); else whole.
  std::optional<DesktopRect> region;
};

// Both copy the whole output (the screen copy just the target's region,
// where it names one), in its device pixels, with the pointer only where
// the target asks for it, and give it upright. They raise EScreenUnavailable when the
// compositor refuses or fails the copy, stops the session, offers only a pixel format Trevask
// cannot read, loses the output or the connection, or does not answer by `deadline`.
ScreenFrame CopyThroughScreencopy(WaylandConnection& connection,
                                  zwlr_screencopy_manager_v1* manager, wl_shm* shm,
                                  const OutputToCopy& target, Deadline deadline);
// A frame that fails because the buffer constraints changed under it (a new
// mode, say) is tried once more with the new ones.
ScreenFrame CopyThroughImageCopyCapture(WaylandConnection& connection,
                                        ext_image_copy_capture_manager_v1* manager,
                                        ext_output_image_capture_source_manager_v1* sources,
                                        wl_shm* shm, const OutputToCopy& target, Deadline deadline);

// What the standard image copy reads: a source made for an output or a
// window, and how to speak of it.
struct SourceToCopy {
  ext_image_capture_source_v1* source = nullptr;
  // How the buffer lies, should the frame not say (wl_output.transform).
  std::uint32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  std::function<bool()> gone;  // whether what it shows has gone away
  bool with_pointer = false;   // the compositor draws the pointer in
  std::string what;            // "the output", "the window 1f2e..."
  std::string if_stopped;      // why the compositor may stop the copy
};

// One frame of the source, in its buffer's pixels, upright, as
// CopyThroughImageCopyCapture gives an output's; raises as it does, naming
// `what` the source shows.
ScreenFrame CopyImageCaptureSource(WaylandConnection& connection,
                                   ext_image_copy_capture_manager_v1* manager, wl_shm* shm,
                                   const SourceToCopy& target, Deadline deadline);

}  // namespace trevask
