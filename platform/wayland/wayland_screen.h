// The primary output of a Wayland compositor, through the compositor's own
// screen copy: the standard image copy protocol where it offers it, else
// wlroots' screen copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/screen.h"
#include "platform/wayland/output_copy.h"
#include "platform/wayland/toplevel_list.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_handles.h"
#include "platform/wayland/wayland_outputs.h"

namespace trevask {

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
  // The outputs that show a picture, by their names, in the order the
  // compositor announced them.
  std::vector<MonitorInfo> ListMonitors() override;
  // That output's picture, as CopyPrimaryScreen gives the primary's.
  ScreenFrame CopyMonitor(std::size_t index) override;
  // Each output copied in turn, within one bound, and placed where the
  // layout has it.
  std::vector<PlacedFrame> CopyDesktop() override;
  // The outputs the area lies on, each copied within one bound and placed
  // where the layout has it: through wlroots' screen copy only the part of
  // the output the area covers, whole logical pixels of it; through the
  // standard protocol, which copies whole outputs only, all of the output.
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override;
  // Sway tells of its windows through its IPC socket (FindSwaySocket), by
  // its own ids and placed as the monitors are: those on the workspaces
  // shown, and, where the compositor can copy a window by itself, the
  // others too, of no place. Elsewhere the standard window list names the
  // windows by its identifiers, of no place, and wlroots' list says which
  // has the focus. Where there is neither, these raise EScreenUnavailable,
  // saying so.
  std::vector<WindowInfo> ListWindows() override;
  // A window that can be copied by itself is given of no place: its picture
  // is the window's own, wherever it is.
  WindowInfo LocateWindow(const std::string& which) override;
  // The window's own pixels where the compositor copies a window by itself
  // (ext-foreign-toplevel-image-capture-source), with the pointer drawn by
  // the compositor when asked; else what the screen shows at its place.
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override;
  // The compositor draws the pointer into the copies that follow.
  std::optional<PointerImage> IncludePointer() override;
  void Release() override;

 private:
  struct Globals;
  void BindGlobals(Deadline deadline);
  CopyProtocol Protocol() const;
  // Sway's windows now (QuerySwayWindows over `socket`), placed as the
  // monitors are.
  struct SwayWindowNow {
    WindowInfo window;
    std::string identifier;
    bool visible = false;
    bool focused = false;
  };
  std::vector<SwayWindowNow> SwayWindowsNow(const std::string& socket);
  // Whether the compositor copies a window by itself, through the standard
  // window list's handles.
  bool CopiesWindows() const;
  // The standard window list, bound once; raises where it is not offered.
  const ToplevelList& Toplevels(Deadline deadline);
  WindowInfo LocateListedWindow(const std::string& which, Deadline deadline);
  // Binds what a copy needs and says which protocol to copy with; raises
  // when there is none.
  CopyProtocol PrepareCopy(Deadline deadline);
  ScreenFrame CopyOutput(const WaylandOutput& output, CopyProtocol protocol, Deadline deadline,
                         std::optional<DesktopRect> region = std::nullopt);

  WaylandConnection connection_;
  std::unique_ptr<Globals> globals_;
  DescribedOutputs listed_;  // what ListMonitors gave last
  std::unique_ptr<ToplevelList> toplevels_;
  // The identifier in the standard window list of the window LocateWindow
  // found, where it is to be copied by itself.
  std::optional<std::string> located_;
  bool with_pointer_ = false;
};

}  // namespace trevask
