/*
 * Turns a file URI into a plain path, or into nothing if it fails a check. LocalPathOfFileUri
 * compares scheme and host, then rejects a query or fragment while the path is still escaped, so
 * %3F remains an ordinary question mark in a name. Decoding comes last and runs once: %2541
 * becomes %41, not A.
 */
#include "platform/portal/file_uri.h"

#include <algorithm>
#include <cctype>

namespace trevask {
namespace {

// Only text is folded, so lower has to be in lower case already.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  return std::ranges::equal(
      text, lower, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> LocalPathOfFileUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !EqualsIgnoringCase(uri.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  uri.remove_prefix(kScheme.size());
  const std::size_t path_start = uri.find('/');
  if (path_start == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, path_start);
  if (!host.empty() && !EqualsIgnoringCase(host, "localhost")) return std::nullopt;
  const std::string_view escaped = uri.substr(path_start);
  // A NUL, raw or escaped, would end the path early as the system reads it.
  if (escaped.find_first_of(std::string_view("?#\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }

  std::string path;
  path.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      path.push_back(escaped[i]);
      continue;
    }
    // Both digits must lie inside the text: in /a%4 the sign is at 2 and the size is 4, so it is
    // refused.
    if (i + 2 >= escaped.size()) return std::nullopt;
    const int high = HexValue(escaped[i + 1]);
    const int low = HexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0' || c == '/') return std::nullopt;
    path.push_back(c);
    // The loop's own increment passes the escape's third character.
    i += 2;
  }
  return path;
}

}  // namespace trevask
