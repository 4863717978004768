/*
 * Stands between a client and a server on Unix sockets. One thread accepts clients and opens a
 * connection upstream for each; two more threads per connection carry one direction each, so a
 * gate that holds a request does not hold the replies. Without a gate, chunks go on as they
 * arrive; with one, bytes collect until a message is whole. The threads' socket waits also watch a
 * pipe that the destructor writes to, which lets it join them before it closes the descriptors
 * they use.
 */
#include "support/socket_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace trevask::testing {
namespace {

// As many descriptors as one sendmsg may carry on Linux (SCM_MAX_FD).
constexpr std::size_t kMaxDescriptors = 253;

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating null needs a place too: of the 108 bytes Linux gives, a path may use 107.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Emptying the list makes a second call harmless, which SendAll relies on.
void CloseAll(std::vector<int>& fds) {
  for (const int fd : fds) ::close(fd);
  fds.clear();
}

// Waits until `fd` has `events` or the relay is closing; false for the latter.
bool WaitFor(int fd, short events, int wake) {
  pollfd waits[2] = {{.fd = fd, .events = events, .revents = 0},
                     {.fd = wake, .events = POLLIN, .revents = 0}};
  while (true) {
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Closing wins when both are ready. An error or hang-up on `fd` counts as ready, and the read
    // or write that follows finds out which.
    if (ready < 0 || waits[1].revents != 0) return false;
    return true;
  }
}

// Sends all of `bytes`, with `fds` on the first part; closes our copies of
// them. False when the other side is gone or the relay is closing.
bool SendAll(int to, std::span<const std::uint8_t> bytes, std::vector<int>& fds, int wake) {
  while (!bytes.empty() || !fds.empty()) {
    if (!WaitFor(to, POLLOUT, wake)) break;
    iovec part{.iov_base = const_cast<std::uint8_t*>(bytes.data()), .iov_len = bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    std::vector<std::uint8_t> control;
    // After the first successful send the list is empty, so later parts carry no descriptors and
    // none is delivered twice.
    if (!fds.empty()) {
      control.resize(CMSG_SPACE(fds.size() * sizeof(int)));
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
      std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    }
    // A peer that has gone gives an error here instead of a SIGPIPE that would end the test
    // program. A full socket gives EAGAIN and leads back to WaitFor, which sees the relay closing;
    // a blocking send would not.
    const ssize_t sent = ::sendmsg(to, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) break;
    // Even a partial send has handed the descriptors over. If 60 of 100 bytes went, the other 40
    // follow without them.
    CloseAll(fds);
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  const bool done = bytes.empty() && fds.empty();
  CloseAll(fds);
  return done;
}

}  // namespace

// One client's connection: both sockets and the thread for each direction. The threads hold only
// the descriptors' numbers, so the sockets stay open until both threads are joined; otherwise a
// number could be reused under them.
struct SocketRelay::Link {
  int client = -1;
  int server = -1;
  std::thread to_server;
  std::thread to_client;
};

SocketRelay::SocketRelay(std::string path, std::string upstream, GateMaker to_server,
                         GateMaker to_client)
    : path_(std::move(path)),
      upstream_(std::move(upstream)),
      to_server_(std::move(to_server)),
      to_client_(std::move(to_client)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address(path_);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    // Taken before the closes below, which may change errno.
    const std::string why = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    throw std::runtime_error("cannot listen at " + path_ + ": " + why);
  }
  // Started last, when the socket already listens and the wake pipe exists.
  acceptor_ = std::thread([this] { Accept(); });
}

SocketRelay::~SocketRelay() {
  // Set before the byte is written, so a thread coming back from a gate finds it and does not send
  // the message it held.
  closing_ = true;
  // Never read: it wakes every wait of the relay's threads from now on.
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
  // Joined first: after this no link is added, and the list can be walked without a lock.
  acceptor_.join();
  for (const std::unique_ptr<Link>& link : links_) {
    link->to_server.join();
    link->to_client.join();
    ::close(link->client);
    ::close(link->server);
  }
  ::close(listener_);
  ::unlink(path_.c_str());
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void SocketRelay::Accept() {
  while (WaitFor(listener_, POLLIN, wake_[0])) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Read from the client's socket and given to both directions, so a gate on the server's
    // replies is told the client's process too.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &length);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(upstream_);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // The client sees the server as it is: not there.
      if (server >= 0) ::close(server);
      ::close(client);
      continue;
    }
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = server;
    // Gates are made on the accepting thread, one connection after another, and each then belongs
    // to the thread that forwards its direction.
    std::unique_ptr<MessageGate> up = to_server_ ? to_server_() : nullptr;
    std::unique_ptr<MessageGate> down = to_client_ ? to_client_() : nullptr;
    link->to_server =
        std::thread([this, client, server, gate = std::move(up), pid = credentials.pid]() mutable {
          Forward(client, server, std::move(gate), pid);
        });
    link->to_client = std::thread(
        [this, client, server, gate = std::move(down), pid = credentials.pid]() mutable {
          Forward(server, client, std::move(gate), pid);
        });
    links_.push_back(std::move(link));
  }
}

void SocketRelay::Forward(int from, int to, std::unique_ptr<MessageGate> gate, pid_t client) {
  std::vector<std::uint8_t> pending;
  std::vector<int> fds;  // received and not yet passed on
  std::uint8_t chunk[65536];
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(kMaxDescriptors * sizeof(int))];
  while (WaitFor(from, POLLIN, wake_[0])) {
    iovec part{.iov_base = chunk, .iov_len = sizeof chunk};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received <= 0) break;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      // What remains after the header is the descriptors: 12 bytes of four-byte ints are 3 of
      // them.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
    // Descriptors lost on the way would make the test's failure a riddle.
    if ((message.msg_flags & MSG_CTRUNC) != 0) break;
    const std::span<const std::uint8_t> bytes(chunk, static_cast<std::size_t>(received));
    if (!gate) {
      if (!SendAll(to, bytes, fds, wake_[0])) break;
      continue;
    }
    // Descriptors go with the first message that leaves after them: never
    // later than the message they came with.
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::size_t length = 0;
    bool open = true;
    // One read may hold several messages or part of one. With 50 bytes pending and messages of 20
    // and 24, both pass and 6 bytes wait for the next read.
    while (open && (length = gate->MessageLength(pending)) != 0 && length <= pending.size()) {
      gate->Pass(std::span(pending.data(), length), client);
      open = !closing_ && SendAll(to, std::span(pending.data(), length), fds, wake_[0]);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
    }
    if (!open) break;
  }
  // Descriptors received but never sent on are still this thread's to close.
  CloseAll(fds);
  // The other side sees the end of this direction as the server or the
  // client would have.
  ::shutdown(to, SHUT_WR);
}

}  // namespace trevask::testing
