// Test helper: a pseudo-terminal pair standing in for a serial port with a modem on it.
// The test holds the far (master) side; the near side's path is what VELMORA_MODEM
// names. The pair shows the port's line settings, what was written to it, and whether
// the port was hung up (its last holder closed it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace velmora::platform::testing {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    far_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (far_ < 0 || grantpt(far_) != 0 || unlockpt(far_) != 0) return;
    const char* name = ptsname(far_);
    if (name != nullptr) port_ = name;
  }
  ~PseudoTerminal() {
    if (far_ >= 0) close(far_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Ok() const { return far_ >= 0 && !port_.empty(); }
  const std::string& Port() const { return port_; }

  // The near side's line settings as the port's holder set them.
  struct termios Line() const {
    struct termios line{};
    tcgetattr(far_, &line);
    return line;
  }
  void SetLine(const struct termios& line) const { tcsetattr(far_, TCSANOW, &line); }

  // What reached the far side: everything that arrives until nothing more has come for
  // `quiet_ms`.
  std::string Received(int quiet_ms = 100) const {
    std::string got;
    struct pollfd ready{far_, POLLIN, 0};
    while (poll(&ready, 1, quiet_ms) > 0 && (ready.revents & POLLIN) != 0) {
      char chunk[256];
      const ssize_t n = read(far_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  // True when nobody holds the near side open any more: the port was hung up.
  bool HungUp() const {
    struct pollfd ready{far_, 0, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0;
  }

 private:
  int far_ = -1;
  std::string port_;
};

}  // namespace velmora::platform::testing
