// The dated output name: the local date and time, to the minute, put into the
// file name before its extension.
#pragma once

#include <string>
#include <string_view>

#include "interfaces/clock.h"

namespace trevask {

// What ends the backward walk that finds a path's extension. A dot starts
// the extension; a backslash or a colon always ends the walk with none.
struct PathRules {
  // Whether "/" also ends the walk, as it must where it separates folders.
  bool slash_ends_walk = false;
  // Whether a byte is the first of a double-byte character in the system's
  // code page; the byte after it is never taken for a dot, backslash or
  // colon. Null for a single-byte code page.
  bool (*is_lead_byte)(unsigned char) = nullptr;
};

// The rules of POSIX paths: "/" separates folders, and text is UTF-8, whose
// bytes after the first of a character never look like ASCII.
constexpr PathRules kPosixPathRules{.slash_ends_walk = true, .is_lead_byte = nullptr};

// Returns `path` with " - YYYY-MM-DD, HH.MM" put in before its extension:
// the format "%s - %.4d-%.2d-%.2d, %.2d.%.2d%s" filled with the base, the
// five fields of `time` and the extension. The extension runs from the last
// dot to the end of the path, unless a backslash, a colon (or "/" under
// `rules`) follows that dot, in which case there is none. Nothing else in the
// path changes; a "%" in it is copied like any other byte. Pure: reads no
// clock and touches no file.
std::string MakeDatedPath(std::string_view path, const LocalTime& time, const PathRules& rules);

}  // namespace trevask
