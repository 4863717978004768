#include "platform/wayland/sway_windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "interfaces/errors.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::uint32_t kGetTree = 4;
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * sizeof(std::uint32_t);
// Far beyond any desktop's tree; a longer answer is no tree of sway's.
constexpr std::uint32_t kLongestReply = 64U << 20U;

// A connection to `path`, or an invalid descriptor with errno set.
Descriptor Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return Descriptor();
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0) return socket;
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket.Close();
  }
  return socket;
}

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// Waits until `socket` is ready for `events`, raising when it is not by
// `deadline`.
void Await(const Descriptor& socket, short events, Deadline deadline) {
  pollfd ready{.fd = socket.Get(), .events = events, .revents = 0};
  int result = 0;
  do {
    result = ::poll(&ready, 1, MillisecondsLeft(deadline));
  } while (result < 0 && errno == EINTR);
  if (result == 0) throw EScreenUnavailable("Sway did not answer in time");
  if (result < 0) throw EScreenUnavailable("Cannot wait for sway: " + SystemErrorMessage(errno));
}

void SendAll(const Descriptor& socket, const std::string& bytes, Deadline deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    Await(socket, POLLOUT, deadline);
    const ssize_t count =
        ::send(socket.Get(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (count <= 0) throw EScreenUnavailable("Cannot ask sway: " + SystemErrorMessage(errno));
    sent += static_cast<std::size_t>(count);
  }
}

void ReceiveAll(const Descriptor& socket, char* into, std::size_t size, Deadline deadline) {
  std::size_t received = 0;
  while (received < size) {
    Await(socket, POLLIN, deadline);
    const ssize_t count = ::recv(socket.Get(), into + received, size - received, MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (count == 0) throw EScreenUnavailable("Sway closed its IPC socket before it answered");
    if (count < 0)
      throw EScreenUnavailable("Cannot read sway's answer: " + SystemErrorMessage(errno));
    received += static_cast<std::size_t>(count);
  }
}

DesktopRect RectOf(const nlohmann::json& rect) {
  return {rect.at("x").get<int>(), rect.at("y").get<int>(), rect.at("width").get<int>(),
          rect.at("height").get<int>()};
}

// A text member of the node; empty where it is missing or null.
std::string TextOf(const nlohmann::json& node, const char* key) {
  const auto member = node.find(key);
  return member != node.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The smallest rectangle that holds both; one that is empty adds nothing.
DesktopRect Union(const DesktopRect& a, const DesktopRect& b) {
  if (b.width <= 0 || b.height <= 0) return a;
  const int left = std::min(a.x, b.x);
  const int top = std::min(a.y, b.y);
  return {left, top, std::max(a.x + a.width, b.x + b.width) - left,
          std::max(a.y + a.height, b.y + b.height) - top};
}

// The windows in the tree under `root`, in the tree's order. A window is a
// container that holds a program's surface (it has a pid); sway marks those
// it shows visible. Its rect leaves out its title bar, which deco_rect gives
// from the corner of the node that holds it.
std::vector<SwayWindow> Collect(const nlohmann::json& root) {
  // Read through the vector's back(), which cppcheck does not follow.
  struct Pending {
    // cppcheck-suppress unusedStructMember
    const nlohmann::json* node;
    // cppcheck-suppress unusedStructMember
    DesktopRect parent;
  };
  std::vector<SwayWindow> windows;
  std::vector<Pending> pending = {{&root, {}}};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back().node;
    const DesktopRect parent = pending.back().parent;
    pending.pop_back();
    const DesktopRect rect = RectOf(node->at("rect"));
    if (node->contains("pid")) {
      DesktopRect title_bar =
          node->contains("deco_rect") ? RectOf(node->at("deco_rect")) : DesktopRect{};
      title_bar.x += parent.x;
      title_bar.y += parent.y;
      windows.push_back({.id = node->at("id").get<long long>(),
                         .rect = Union(rect, title_bar),
                         .name = TextOf(*node, "name"),
                         .identifier = TextOf(*node, "foreign_toplevel_identifier"),
                         .visible = node->value("visible", false),
                         .focused = node->value("focused", false)});
    }
    // Pushed last first, so that they come out in the tree's order.
    for (const char* children : {"floating_nodes", "nodes"}) {
      if (!node->contains(children)) continue;
      const nlohmann::json& list = node->at(children);
      for (auto child = list.rbegin(); child != list.rend(); ++child) {
        pending.push_back({&*child, rect});
      }
    }
  }
  return windows;
}

}  // namespace

std::optional<std::string> FindSwaySocket(const std::string& runtime_folder) {
  if (const char* named = std::getenv("SWAYSOCK"); named != nullptr && named[0] != '\0') {
    return std::string(named);
  }
  const std::unique_ptr<DIR, CloseFolder> listing(::opendir(runtime_folder.c_str()));
  if (!listing) return std::nullopt;
  // sway-ipc.<uid>.<pid>.sock: the folder is the session user's own.
  const std::string_view prefix = "sway-ipc.";
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".sock")) continue;
    const std::string path = runtime_folder + "/" + std::string(name);
    // A socket left by a sway that has ended refuses the connection.
    if (Connect(path).Get() >= 0) return path;
  }
  return std::nullopt;
}

std::vector<SwayWindow> QuerySwayWindows(const std::string& socket_path, Deadline deadline) {
  const Descriptor socket = Connect(socket_path);
  if (socket.Get() < 0) {
    throw EScreenUnavailable("Cannot reach sway at " + socket_path + ": " +
                             SystemErrorMessage(errno));
  }
  std::string request(kMagic);
  const std::array<std::uint32_t, 2> header = {0, kGetTree};  // no payload
  request.append(reinterpret_cast<const char*>(header.data()), sizeof header);
  SendAll(socket, request, deadline);

  std::array<char, kHeaderSize> reply_header{};
  ReceiveAll(socket, reply_header.data(), reply_header.size(), deadline);
  std::array<std::uint32_t, 2> length_and_type{};
  std::memcpy(length_and_type.data(), reply_header.data() + kMagic.size(), sizeof length_and_type);
  if (std::string_view(reply_header.data(), kMagic.size()) != kMagic ||
      length_and_type[1] != kGetTree || length_and_type[0] > kLongestReply) {
    throw EScreenUnavailable("Sway's IPC socket answered with something that is not its tree");
  }
  std::string json(length_and_type[0], '\0');
  ReceiveAll(socket, json.data(), json.size(), deadline);
  return ParseSwayTree(json);
}

std::vector<SwayWindow> ParseSwayTree(const std::string& json) {
  try {
    return Collect(nlohmann::json::parse(json));
  } catch (const nlohmann::json::exception& error) {
    throw EScreenUnavailable(std::string("Sway's tree cannot be read: ") + error.what());
  }
}

}  // namespace trevask
