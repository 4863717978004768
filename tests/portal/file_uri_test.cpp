// Only a local file: URI names a file, and only the one it spells.
#include "platform/portal/file_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace trevask {
namespace {

// Escapes decode in either case of hex digit, and "%2e%2E" becomes ".." without being resolved. An
// escaped slash or NUL is refused, as decoding it would change which file the path names.
TEST(LocalPathOfFileUriTest, DecodesLocalFilesAndRefusesTheRest) {
  struct Case {
    std::string_view uri;
    // Empty means the URI must be refused, which differs from an empty path.
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/a/Screenshot.png", "/home/a/Screenshot.png"},
      {"file:///home/a/Screenshot%20from%202024.png", "/home/a/Screenshot from 2024.png"},
      {"file:///home/a/Bildschirmfoto%20vom%20%C3%9Cberblick.png",
       "/home/a/Bildschirmfoto vom \xC3\x9C"
       "berblick.png"},
      {"file:///a/%2e%2E/b", "/a/../b"},
      {"FILE:///x.png", "/x.png"},
      {"file://localhost/x.png", "/x.png"},
      {"file://LocalHost/x.png", "/x.png"},
      {"file://other-host/x.png", std::nullopt},
      {"file:/x.png", std::nullopt},
      {"file://", std::nullopt},
      {"http://example.invalid/x.png", std::nullopt},
      {"/home/a/x.png", std::nullopt},
      {"", std::nullopt},
      {"file:///x.png?y", std::nullopt},
      {"file:///x.png#y", std::nullopt},
      {"file:///x%2", std::nullopt},
      {"file:///x%", std::nullopt},
      {"file:///x%zz.png", std::nullopt},
      {"file:///a%2Fb.png", std::nullopt},
      {"file:///a%00.png", std::nullopt},
      {std::string_view("file:///a\0b.png", 15), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalPathOfFileUri(c.uri), c.path) << c.uri;
  }
}

}  // namespace
}  // namespace trevask
