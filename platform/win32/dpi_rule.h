// Whether the thread that copies the screen reads it in its own pixels. A
// thread that is not DPI aware on a scaled display is told scaled sizes,
// and its copy is a part of the screen. Trevask's manifest asks for
// per-monitor awareness, but a compatibility setting or the program that
// starts it can give the process another; the thread is then made
// per-monitor aware itself. Kept apart from the calls that ask and tell the
// system, so that the rule can be tried with any answers.
#pragma once

#include <string>
#include <vector>

namespace trevask {

// A thread's DPI awareness, as the system tells it.
enum class DpiAwareness {
  kUnknown,  // the system cannot tell (Windows before 10 version 1607)
  kUnaware,  // sizes scaled to 96 DPI (also GDI-scaled)
  kSystem,   // sizes scaled to the DPI of the primary at sign-in
  kPerMonitor,
  kPerMonitorV2,
};

// A monitor's size as the thread is told it beside its display mode's, which
// is its size in pixels whatever the thread's awareness.
struct MonitorScale {
  std::string name;  // the system's, as -monitors lists it
  int seen_width = 0;
  int seen_height = 0;
  int mode_width = 0;
  int mode_height = 0;
};

// What the rule asks of the system, for the calling thread.
class ThreadDpi {
 public:
  virtual ~ThreadDpi() = default;
  virtual DpiAwareness Awareness() const = 0;
  // Makes the thread `awareness` (kPerMonitorV2 or kPerMonitor); false
  // where the system refuses, or has no way to set it.
  virtual bool SetAwareness(DpiAwareness awareness) = 0;
  // Every monitor whose display mode can be read. Raises EScreenUnavailable
  // when the monitors cannot be listed.
  virtual std::vector<MonitorScale> ReadMonitorScales() const = 0;
};

// Makes the calling thread per-monitor aware, version 2 where the system has
// it, else the first version (Windows 10 before version 1703, Wine 8), which
// reads sizes in pixels just as well; call it before any size is read.
// Returns why a copy would be a part of the screen, with the remedy, in a
// sentence: where the thread cannot be made per-monitor aware and the size
// it is told of a monitor is not that monitor's size in pixels. Empty where
// the screen can be copied whole; the monitors are read only where the
// thread cannot be made per-monitor aware. Raises as ReadMonitorScales does.
std::string MakeThreadPerMonitorAware(ThreadDpi& thread);

}  // namespace trevask
