/*
 * Asks KWin over the session bus about one window and turns the answer, a dictionary of named
 * variants, into a place, a caption and a minimized state. DescribeKwinWindow walks the reply
 * once, front to back, and gathers the four frame numbers in whatever order they come; only then
 * does KwinFramePlace check and round them together. A negative sd-bus result becomes
 * EScreenUnavailable through Check, while an empty dictionary means there is no such window.
 */
#include "platform/kwin/kwin_windows.h"

#include <systemd/sd-bus.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

void Check(int result) {
  if (result < 0) {
    throw EScreenUnavailable("KWin's description of the window cannot be read: " +
                             SystemErrorMessage(-result));
  }
}

// A number of the reply, whichever of KWin's types it came in.
std::optional<double> ReadNumber(sd_bus_message* reply, const char* type) {
  if (std::strcmp(type, "d") == 0) {
    double value = 0;
    Check(sd_bus_message_read(reply, "v", "d", &value));
    return value;
  }
  if (std::strcmp(type, "i") == 0) {
    std::int32_t value = 0;
    Check(sd_bus_message_read(reply, "v", "i", &value));
    return value;
  }
  // The value still has to be consumed, or the caller could not leave the dictionary entry; the
  // number then counts as absent.
  Check(sd_bus_message_skip(reply, "v"));
  return std::nullopt;
}

}  // namespace

DesktopRect KwinFramePlace(double x, double y, double width, double height) {
  // Far beyond any screen, and well within an int once scaled.
  constexpr double kFarthest = 1 << 24;
  const double right = x + width;
  const double bottom = y + height;
  for (const double edge : {x, y, right, bottom}) {
    // Written as a negated comparison so that a NaN, for which <= is false, is refused too and
    // never reaches lround.
    if (!(std::abs(edge) <= kFarthest)) {
      throw EScreenUnavailable("KWin places a window at " + std::to_string(edge) +
                               ", beyond any desktop");
    }
  }
  if (width < 0 || height < 0) {
    throw EScreenUnavailable("KWin gives a window a negative size");
  }
  const auto whole = [](double value) { return static_cast<int>(std::lround(value)); };
  // Sizes come from the rounded edges, not from rounding width and height: x 10.4 and width 100.3
  // give edges 10 and 111, so 101 pixels where the width alone would round to 100.
  return {whole(x), whole(y), whole(right) - whole(x), whole(bottom) - whole(y)};
}

std::optional<KwinWindowDescription> DescribeKwinWindow(const SessionBus& bus,
                                                        const std::string& id, Deadline deadline) {
  BusMessage call = bus.NewCall("org.kde.KWin", "/KWin", "org.kde.KWin", "getWindowInfo");
  Check(sd_bus_message_append(call.get(), "s", id.c_str()));
  const BusMessage reply = bus.Call(call.get(), deadline);

  KwinWindowDescription description;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
  bool any = false;
  Check(sd_bus_message_enter_container(reply.get(), 'a', "{sv}"));
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(reply.get(), 'e', "sv")) > 0) {
    any = true;
    const char* key = nullptr;
    Check(sd_bus_message_read(reply.get(), "s", &key));
    const char* type = nullptr;
    // Peeking leaves the read position where it is; for a variant it also yields the type inside,
    // which picks the branch below. Each branch must consume the whole variant.
    Check(sd_bus_message_peek_type(reply.get(), nullptr, &type));
    const std::string_view name(key);
    if (name == "x" || name == "y" || name == "width" || name == "height") {
      std::optional<double>& number = name == "x"       ? x
                                      : name == "y"     ? y
                                      : name == "width" ? width
                                                        : height;
      number = ReadNumber(reply.get(), type);
    } else if (name == "caption" && std::strcmp(type, "s") == 0) {
      const char* caption = nullptr;
      Check(sd_bus_message_read(reply.get(), "v", "s", &caption));
      description.caption = caption;
    } else if (name == "minimized" && std::strcmp(type, "b") == 0) {
      // sd-bus stores a boolean as an int, so a bool here would be overrun.
      int minimized = 0;
      Check(sd_bus_message_read(reply.get(), "v", "b", &minimized));
      description.minimized = minimized != 0;
    } else {
      Check(sd_bus_message_skip(reply.get(), "v"));
    }
    Check(sd_bus_message_exit_container(reply.get()));
  }
  // The loop stops on 0, the array's end, and on a negative error alike; this tells them apart.
  Check(entered);
  Check(sd_bus_message_exit_container(reply.get()));
  // KWin answers an id it does not know with an empty description.
  if (!any) return std::nullopt;
  if (!x || !y || !width || !height) {
    throw EScreenUnavailable("KWin describes the window " + id + " without its place");
  }
  description.place = KwinFramePlace(*x, *y, *width, *height);
  return description;
}

}  // namespace trevask
