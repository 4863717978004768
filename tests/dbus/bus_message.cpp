/*
 * Measures the units of a D-Bus stream and picks the interface and member out of a method call.
 * Both functions read header values through Header, which answers nullopt for an offset past the
 * end.
 */
#include "dbus/bus_message.h"

namespace trevask::testing {
namespace {

// Includes the length of the header field array, held at offset 12; the fields themselves start at
// 16.
constexpr std::size_t kFixedHeader = 16;
constexpr std::uint8_t kMethodCall = 1;
constexpr std::uint8_t kInterfaceField = 2;
constexpr std::uint8_t kMemberField = 3;

// Rounds up to a multiple of to: Align(17, 8) is 24, and Align(16, 8) stays 16.
std::size_t Align(std::size_t offset, std::size_t to) { return (offset + to - 1) / to * to; }

// A reader of one message's header, in the message's own byte order.
class Header {
 public:
  explicit Header(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), big_endian_(!bytes.empty() && bytes[0] == 'B') {}

  std::optional<std::uint32_t> Uint32(std::size_t offset) const {
    if (offset + 4 > bytes_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      // Takes the most significant byte first in either order: offsets 0 to 3 for big endian, 3 to
      // 0 for little.
      const std::uint32_t byte = bytes_[offset + static_cast<std::size_t>(big_endian_ ? i : 3 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
  std::optional<std::uint8_t> Byte(std::size_t offset) const {
    if (offset >= bytes_.size()) return std::nullopt;
    return bytes_[offset];
  }
  std::optional<std::string> Text(std::size_t offset, std::size_t length) const {
    if (offset + length > bytes_.size()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes_.data() + offset), length);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_endian_;
};

}  // namespace

std::size_t BusStreamUnitLength(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (bytes[0] != 'l' && bytes[0] != 'B') {
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      if (bytes[i - 1] == '\r' && bytes[i] == '\n') return i + 1;
    }
    return 0;
  }
  const Header header(bytes);
  const std::optional<std::uint32_t> body = header.Uint32(4);
  const std::optional<std::uint32_t> fields = header.Uint32(12);
  if (!body || !fields) return 0;
  // The header is padded to 8 before the body: 109 bytes of fields and a body of 4 give Align(125,
  // 8) + 4 = 132. Known from the first 16 bytes, so it can exceed bytes.size() while the rest is
  // still arriving.
  return Align(kFixedHeader + *fields, 8) + *body;
}

std::optional<MethodCall> ReadMethodCall(std::span<const std::uint8_t> message) {
  const Header header(message);
  // An empty optional is unequal to a value, so a message too short to have a type ends here too.
  if (header.Byte(1) != kMethodCall) return std::nullopt;
  const std::optional<std::uint32_t> fields_length = header.Uint32(12);
  if (!fields_length) return std::nullopt;
  const std::size_t end = kFixedHeader + *fields_length;
  MethodCall call;
  // Each field: its code, the signature of its variant, then the value.
  for (std::size_t offset = kFixedHeader; offset < end;) {
    // Each field is a struct, which D-Bus aligns to 8 bytes.
    offset = Align(offset, 8);
    const std::optional<std::uint8_t> code = header.Byte(offset);
    const std::optional<std::uint8_t> signature_length = header.Byte(offset + 1);
    if (!code || signature_length != 1) return std::nullopt;
    const std::optional<std::uint8_t> type = header.Byte(offset + 2);
    offset += 4;  // code, length, the one type, its NUL
    if (type == 's' || type == 'o') {
      offset = Align(offset, 4);
      const std::optional<std::uint32_t> length = header.Uint32(offset);
      if (!length) return std::nullopt;
      const std::optional<std::string> text = header.Text(offset + 4, *length);
      if (!text) return std::nullopt;
      if (code == kInterfaceField) call.interface = *text;
      if (code == kMemberField) call.member = *text;
      // Four bytes of length, the text, and its NUL, which the length does not count.
      offset += 4 + *length + 1;
    } else if (type == 'g') {
      // A signature's length is a single byte, so it needs no alignment.
      const std::optional<std::uint8_t> length = header.Byte(offset);
      if (!length) return std::nullopt;
      offset += 1 + *length + 1;
    } else if (type == 'u') {
      offset = Align(offset, 4) + 4;
    } else {
      // The size of another type is not known here, so the next field could not be found.
      return std::nullopt;
    }
  }
  // A field that was not in the header leaves its string empty.
  return call;
}

}  // namespace trevask::testing
