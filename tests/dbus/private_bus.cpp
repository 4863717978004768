#include "dbus/private_bus.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace trevask::testing {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  if (!(file << text) || !file.flush()) throw std::runtime_error("cannot write " + path);
}

void Set(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

PrivateBus::PrivateBus() {
  // A session bus that starts no service: a name no test program owns has
  // no owner, whatever this machine has installed.
  WriteFile(folder_ / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:tmpdir=/tmp</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  const std::string config = "--config-file=" + (folder_ / "bus.conf");
  int address_pipe[2];
  if (::pipe(address_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(address_pipe[0]);
    const std::string fd = std::to_string(address_pipe[1]);
    ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
             ("--print-address=" + fd).c_str(), nullptr);
    ::_exit(127);
  }
  ::close(address_pipe[1]);
  pollfd ready{.fd = address_pipe[0], .events = POLLIN, .revents = 0};
  char c = 0;
  while (::poll(&ready, 1, 10000) > 0 && ::read(address_pipe[0], &c, 1) == 1 && c != '\n') {
    address_.push_back(c);
  }
  ::close(address_pipe[0]);
  if (address_.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dbus-daemon did not start");
  }
}

PrivateBus::~PrivateBus() {
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

ScopedVariables::ScopedVariables(
    std::initializer_list<std::pair<const char*, std::optional<std::string>>> set) {
  for (const auto& [name, value] : set) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Set(name, value);
  }
}

ScopedVariables::~ScopedVariables() {
  for (const auto& [name, value] : saved_) Set(name.c_str(), value);
}

}  // namespace trevask::testing
