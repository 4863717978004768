// Dated names: the first five bytes give the time and the rules, the rest is
// the path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "naming/dated_path.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool IsShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const trevask::LocalTime time{.year = static_cast<std::uint16_t>(data[0] * 40),
                                .month = static_cast<std::uint16_t>(data[1] % 13),
                                .day = static_cast<std::uint16_t>(data[2] % 32),
                                .hour = static_cast<std::uint16_t>(data[3] % 24),
                                .minute = static_cast<std::uint16_t>(data[4] % 60)};
  const trevask::PathRules rules{
      .slash_ends_walk = (data[1] & 0x80) != 0,
      .is_lead_byte = (data[2] & 0x80) != 0 ? IsShiftJisLeadByte : nullptr};
  const std::string_view path(reinterpret_cast<const char*>(data + 5), size - 5);

  const std::string dated = trevask::MakeDatedPath(path, time, rules);
  char middle[64];
  std::snprintf(middle, sizeof middle, " - %.4d-%.2d-%.2d, %.2d.%.2d", time.year, time.month,
                time.day, time.hour, time.minute);
  const std::string_view stamp(middle);

  // The path is the base and the extension, with the stamp between them.
  Check(dated.size() == path.size() + stamp.size());
  if (rules.is_lead_byte == nullptr) {
    // Single bytes: the extension found by walking back from the end, as
    // the name's rule is written.
    std::size_t extension = path.size();
    for (std::size_t i = path.size(); i-- > 0;) {
      const char c = path[i];
      if (c == '.') {
        extension = i;
        break;
      }
      if (c == '\\' || c == ':' || (c == '/' && rules.slash_ends_walk)) break;
    }
    Check(dated == std::string(path.substr(0, extension)) + std::string(stamp) +
                       std::string(path.substr(extension)));
  } else {
    // Double bytes: the stamp stands somewhere in the path, at a dot or at
    // the end.
    bool found = false;
    for (std::size_t at = 0; at <= path.size() && !found; ++at) {
      found = (at == path.size() || path[at] == '.') && dated == std::string(path.substr(0, at)) +
                                                                     std::string(stamp) +
                                                                     std::string(path.substr(at));
    }
    Check(found);
  }
  return 0;
}
