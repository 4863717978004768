// Just enough of D-Bus's wire format to cut a connection's stream into its
// messages and to tell which method a call names: what a relay on a bus
// connection needs to hold one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trevask::testing {

// The length of what `bytes` begins with, on the bus's side of a
// connection: first the bus's replies of the authentication (text lines
// ending in CR LF, which begin with a capital letter), then whole messages
// (which begin with 'l' or 'B', their byte order). 0 while incomplete.
std::size_t BusStreamUnitLength(std::span<const std::uint8_t> bytes);

struct MethodCall {
  std::string interface;
  std::string member;
};

// The interface and member of a whole message that is a method call; none
// for any other message, or a header it cannot read.
std::optional<MethodCall> ReadMethodCall(std::span<const std::uint8_t> message);

}  // namespace trevask::testing
