// The portal's file URIs: any bytes, as a program on the session bus could
// send them. A path comes out only for a local file URI, and it is the one
// the URI spells: escaping it again and reading that gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/portal/file_uri.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

std::string Escaped(std::string_view path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      uri.push_back(static_cast<char>(c));
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      uri += escape;
    }
  }
  return uri;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> path = trevask::LocalPathOfFileUri(uri);
  if (!path) return 0;
  Check(path->starts_with('/'));
  Check(path->find('\0') == std::string::npos);
  Check(trevask::LocalPathOfFileUri(Escaped(*path)) == path);
  // Nothing to decode: the path is the URI's own, after the scheme and host.
  if (uri.starts_with("file:///") && uri.find('%') == std::string_view::npos) {
    Check(*path == uri.substr(7));
  }
  return 0;
}
