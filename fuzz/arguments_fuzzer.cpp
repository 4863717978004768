// Scanning arguments and reading numbers and geometries: arguments are the
// input's NUL-separated pieces.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/delay.h"
#include "cli/geometry.h"
#include "cli/number.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// An independent reading of a decimal text, with the C library.
std::optional<long long> ReadDecimal(const std::string& text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return std::nullopt;
  std::string digits = text.substr(at);
  if (digits.empty()) return std::nullopt;
  std::size_t first_digit = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
  if (first_digit == digits.size()) return std::nullopt;
  for (std::size_t i = first_digit; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// An independent reading of WIDTHxHEIGHT+X+Y, with a regular expression and
// the C library.
std::optional<trevask::DesktopRect> ReadGeometry(const std::string& text) {
  static const std::regex form("([0-9]+)x([0-9]+)\\+([0-9]+)\\+([0-9]+)");
  std::smatch parts;
  if (!std::regex_match(text, parts, form)) return std::nullopt;
  long long values[4];
  for (int i = 0; i < 4; ++i) {
    errno = 0;
    values[i] = std::strtoll(parts[i + 1].str().c_str(), nullptr, 10);
    if (errno == ERANGE || values[i] > INT32_MAX) return std::nullopt;
  }
  const auto [width, height, x, y] = values;
  if (width == 0 || height == 0 || x + width > INT32_MAX || y + height > INT32_MAX) {
    return std::nullopt;
  }
  return trevask::DesktopRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                              static_cast<int>(height)};
}

// An independent reading of seconds: a regular expression, then the whole
// part compared as a number and the fraction's digits taken to the
// millisecond.
std::optional<std::chrono::milliseconds> ReadDelay(const std::string& text) {
  static const std::regex form("0*([0-9]*)(\\.([0-9]+))?");
  std::smatch parts;
  if (text.empty() || text[0] == '.' || !std::regex_match(text, parts, form)) return std::nullopt;
  const std::string whole = parts[1].str();
  const std::string fraction = parts[3].str();
  if (whole.size() > 4) return std::nullopt;
  const long long seconds = whole.empty() ? 0 : std::stoll(whole);
  const bool fraction_zero = fraction.find_first_not_of('0') == std::string::npos;
  if (seconds > 3600 || (seconds == 3600 && !fraction_zero)) return std::nullopt;
  const std::string first_three = (fraction + "000").substr(0, 3);
  return std::chrono::milliseconds(seconds * 1000 + std::stoll(first_three));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(std::exchange(current, {}));
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) arguments.push_back(current);

  for (const std::string& argument : arguments) {
    Check(trevask::ParseGeometry(argument) == ReadGeometry(argument));
    Check(trevask::ParseDelay(argument) == ReadDelay(argument));
    const std::optional<std::int32_t> number = trevask::ParseInteger(argument);
    const std::optional<long long> decimal = ReadDecimal(argument);
    if (decimal) {
      const bool in_range = *decimal >= INT32_MIN && *decimal <= INT32_MAX;
      Check(number.has_value() == in_range);
      if (in_range) Check(*number == *decimal);
    } else if (number) {
      // Not decimal, so it must be one of the hexadecimal forms.
      const std::size_t at = argument.find_first_not_of(' ');
      const char first = argument[at];
      Check(first == '$' || first == 'x' || first == 'X' || first == '0');
    }
  }

  trevask::RunSettings settings;
  trevask::ParseArguments(arguments, settings);
  if (arguments.empty()) {
    Check(settings.ShowUsage);
    return 0;
  }
  // The list of monitors is asked for by that one argument alone.
  const bool list = arguments.size() == 1 && arguments[0] == "-monitors";
  Check(settings.ListMonitors == list);
  if (list) return 0;
  const bool windows = arguments.size() == 1 && arguments[0] == "-windows";
  Check(settings.ListWindows == windows);
  if (windows) return 0;
  Check(settings.OutputPath == arguments[0]);
  Check(settings.ToStandardOutput == (arguments[0] == "-"));
  Check(settings.Quality == 75 || (settings.Quality >= 1 && settings.Quality <= 100));
  bool bad_value = false;
  bool add_date = false;
  bool pointer = false;
  std::chrono::milliseconds expected_delay{0};
  trevask::MonitorChoice choice;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "-monitor") {
      // Its value is the monitor's, whatever it looks like.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        bad_value = true;
        continue;
      }
      const std::string& which = arguments[++i];
      const bool number = which.find_first_not_of("0123456789") == std::string::npos;
      choice = {
          number ? trevask::MonitorChoice::Kind::kNumber : trevask::MonitorChoice::Kind::kName,
          which};
      continue;
    }
    if (arguments[i] == "-window") {
      // Its value is the window's, whatever it looks like.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        bad_value = true;
        continue;
      }
      choice = {trevask::MonitorChoice::Kind::kWindow, arguments[++i]};
      continue;
    }
    if (arguments[i] == "-delay") {
      const std::optional<std::chrono::milliseconds> delay =
          i + 1 < arguments.size() ? ReadDelay(arguments[i + 1]) : std::nullopt;
      if (delay) {
        expected_delay = *delay;
        ++i;
        continue;
      }
      // Not seconds: the usage screen, and the value is read as any other.
      bad_value = true;
    }
    if (arguments[i] == "-region") {
      const std::optional<trevask::DesktopRect> region =
          i + 1 < arguments.size() ? ReadGeometry(arguments[i + 1]) : std::nullopt;
      if (region) {
        choice = {trevask::MonitorChoice::Kind::kRegion, {}, *region};
        ++i;
        continue;
      }
      // Not a geometry: the usage screen, and the value is read as any other.
      bad_value = true;
    }
    if (arguments[i] == "-all") choice = {trevask::MonitorChoice::Kind::kAll, {}};
    if (arguments[i] == "-adddate") add_date = true;
    if (arguments[i] == "-pointer") pointer = true;
    if (arguments[i] != "-quality") continue;
    const std::optional<std::int32_t> value =
        i + 1 < arguments.size() ? trevask::ParseInteger(arguments[i + 1]) : std::nullopt;
    if (!value || *value < 1 || *value > 100) bad_value = true;
  }
  Check(settings.ShowUsage == bad_value);
  // A cause is given only with the usage screen.
  Check(settings.UsageCause.empty() || settings.ShowUsage);
  Check(settings.AddDate == add_date);
  Check(settings.DrawPointer == pointer);
  Check(settings.Delay == expected_delay);
  Check(settings.Monitor == choice);
  return 0;
}
