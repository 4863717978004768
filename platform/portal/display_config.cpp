/*
 * Asks Mutter for its current display state and reduces the reply to the logical monitors and the
 * layout mode. ReadDisplayLayout reads the message strictly in the order of its fields: a serial,
 * the physical monitors with their modes, the logical monitors, then the properties.
 * ReadCurrentModes keeps current modes in a map by connector, because the logical monitors that
 * follow name connectors but carry no size. A container that is entered has to be read or skipped
 * to its end before it is left, since sd-bus refuses to exit one with data remaining.
 */
#include "platform/portal/display_config.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "interfaces/errors.h"

namespace trevask {
namespace {

constexpr char kDisplayConfig[] = "org.gnome.Mutter.DisplayConfig";

// Lets zero and positive results pass: the loops here take 0 from sd-bus as the end of an array,
// so that is no error.
void Check(int result) {
  if (result < 0) throw EScreenUnavailable("GNOME's display configuration cannot be read");
}

// Reads an a{sv} of which only `wanted` (of D-Bus type `type`, one basic
// type) matters; `on_found` reads its value from inside the variant.
template <typename OnFound>
void ReadProperties(sd_bus_message* m, const char* wanted, const char* type, OnFound on_found) {
  Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}"));
  while (true) {
    const int entered = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    Check(entered);
    if (entered == 0) break;
    const char* key = nullptr;
    Check(sd_bus_message_read(m, "s", &key));
    // A wanted key holding another type is skipped like the rest, so on_found is not called and
    // the caller's default stands.
    if (std::strcmp(key, wanted) == 0 &&
        sd_bus_message_verify_type(m, SD_BUS_TYPE_VARIANT, type) > 0) {
      Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, type));
      // on_found has to consume the value, or the exit below fails.
      on_found(m);
      Check(sd_bus_message_exit_container(m));
    } else {
      Check(sd_bus_message_skip(m, "v"));
    }
    Check(sd_bus_message_exit_container(m));
  }
  Check(sd_bus_message_exit_container(m));
}

struct Mode {
  int width = 0;
  int height = 0;
};

// Each monitor's current mode, by connector.
std::map<std::string, Mode> ReadCurrentModes(sd_bus_message* m) {
  std::map<std::string, Mode> modes;
  Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "((ssss)a(siiddada{sv})a{sv})"));
  while (true) {
    const int entered =
        sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "(ssss)a(siiddada{sv})a{sv}");
    Check(entered);
    if (entered == 0) break;
    const char* connector = nullptr;
    const char* vendor = nullptr;
    const char* product = nullptr;
    const char* serial = nullptr;
    Check(sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial));
    const std::string name = connector;
    Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(siiddada{sv})"));
    while (true) {
      const int mode_entered =
          sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "siiddada{sv}");
      Check(mode_entered);
      if (mode_entered == 0) break;
      const char* id = nullptr;
      std::int32_t width = 0;
      std::int32_t height = 0;
      double refresh = 0;
      double preferred_scale = 0;
      Check(sd_bus_message_read(m, "siidd", &id, &width, &height, &refresh, &preferred_scale));
      // This array of doubles lies between the fields read above and the properties, so it has to
      // be stepped over first.
      Check(sd_bus_message_skip(m, "ad"));
      bool current = false;
      ReadProperties(m, "is-current", "b", [&current](sd_bus_message* v) {
        int value = 0;
        Check(sd_bus_message_read(v, "b", &value));
        current = value != 0;
      });
      Check(sd_bus_message_exit_container(m));
      // A monitor with no current mode gets no entry, and the later lookup by connector finds
      // nothing for it.
      if (current) modes[name] = Mode{width, height};
    }
    Check(sd_bus_message_exit_container(m));
    Check(sd_bus_message_skip(m, "a{sv}"));
    Check(sd_bus_message_exit_container(m));
  }
  Check(sd_bus_message_exit_container(m));
  return modes;
}

}  // namespace

DisplayLayout ReadDisplayLayout(const SessionBus& bus, Deadline deadline) {
  const BusMessage call = bus.NewCall(kDisplayConfig, "/org/gnome/Mutter/DisplayConfig",
                                      kDisplayConfig, "GetCurrentState");
  // Declared outside the try because m, below, only borrows the message, and the strings read from
  // it point into it.
  BusMessage reply;
  try {
    reply = bus.Call(call.get(), deadline);
  } catch (const EScreenUnavailable& error) {
    throw EScreenUnavailable(std::string("Cannot ask GNOME's display configuration (") +
                             kDisplayConfig + ") where the monitors are: " + error.Message());
  }
  sd_bus_message* m = reply.get();
  // Read only to move past it; nothing here uses the value.
  std::uint32_t serial = 0;
  Check(sd_bus_message_read(m, "u", &serial));
  const std::map<std::string, Mode> modes = ReadCurrentModes(m);

  DisplayLayout layout;
  Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iiduba(ssss)a{sv})"));
  while (true) {
    const int entered = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iiduba(ssss)a{sv}");
    Check(entered);
    if (entered == 0) break;
    LogicalMonitor monitor;
    std::int32_t x = 0;
    std::int32_t y = 0;
    int primary = 0;
    Check(sd_bus_message_read(m, "iidub", &x, &y, &monitor.scale, &monitor.transform, &primary));
    monitor.x = x;
    monitor.y = y;
    monitor.primary = primary != 0;
    // Monitors that mirror one another share one logical monitor and one
    // mode size: the first one's mode stands for them all.
    Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ssss)"));
    // Name and size may come from different connectors: if DP-1 has no current mode and HDMI-1
    // runs at 1920x1080, the monitor is called DP-1 with that size. If none has a current mode,
    // the size stays 0 by 0, which LocateMonitors refuses.
    bool sized = false;
    while (true) {
      const char* connector = nullptr;
      const char* vendor = nullptr;
      const char* product = nullptr;
      const char* serial_text = nullptr;
      const int read =
          sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial_text);
      Check(read);
      if (read == 0) break;
      if (monitor.connector.empty()) monitor.connector = connector;
      const auto mode = modes.find(connector);
      if (!sized && mode != modes.end()) {
        monitor.mode_width = mode->second.width;
        monitor.mode_height = mode->second.height;
        sized = true;
      }
    }
    Check(sd_bus_message_exit_container(m));
    Check(sd_bus_message_skip(m, "a{sv}"));
    Check(sd_bus_message_exit_container(m));
    layout.monitors.push_back(monitor);
  }
  Check(sd_bus_message_exit_container(m));
  ReadProperties(m, "layout-mode", "u", [&layout](sd_bus_message* v) {
    std::uint32_t mode = 0;
    Check(sd_bus_message_read(v, "u", &mode));
    // Only 2 turns the logical layout off; 1 or another number sets it on, and a missing property
    // leaves the default, on.
    layout.logical = mode != 2;
  });
  return layout;
}

}  // namespace trevask
