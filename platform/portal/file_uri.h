// The local file a desktop service names by a URI.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trevask {

// The absolute path of a local "file:" URI ("file:///home/a/Shot%201.png"
// is "/home/a/Shot 1.png"), with an empty host or "localhost". Nothing for
// any other URI: another scheme or host, a query or fragment, a broken
// escape, a NUL, or an escaped slash (which would name a different path
// than the one written), so that no file but the one meant is ever touched.
std::optional<std::string> LocalPathOfFileUri(std::string_view uri);

}  // namespace trevask
