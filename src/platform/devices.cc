#include "platform/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace velmora::platform {
namespace {

struct DeviceSetting {
  const char* variable;
  const char* default_path;
};

DeviceSetting SettingOf(Device device) {
  switch (device) {
    case Device::kModem:
      return {"VELMORA_MODEM", "/dev/ttyS0"};
    case Device::kPrinter:
      return {"VELMORA_PRINTER", "/dev/usb/lp0"};
  }
  return {"VELMORA_MODEM", "/dev/ttyS0"};
}

// Holds SIGPIPE back while writing, so that a FIFO whose reader went away fails the
// write (EPIPE) instead of ending the program; a SIGPIPE raised meanwhile is taken.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlocked() {
    if (raised_) {
      const struct timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_, previous_;
  bool raised_ = false;
};

// The modem's line (see kModemBitsPerSecond). Raw: without it the terminal layer would
// turn each LF into CR LF ("ATZ\r\r\n"), take XON/XOFF in the data as flow control and
// echo what the modem sends back. RTS/CTS is kept when the port had it.
bool SetModemLine(int fd) {
  struct termios line{};
  if (tcgetattr(fd, &line) != 0) return false;
  const tcflag_t kept_flow = line.c_cflag & CRTSCTS;
  cfmakeraw(&line);
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  line.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL | kept_flow;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  if (cfsetispeed(&line, B2400) != 0 || cfsetospeed(&line, B2400) != 0) return false;
  return tcsetattr(fd, TCSANOW, &line) == 0;
}
static_assert(kModemBitsPerSecond == 2400, "SetModemLine sets B2400");

// Waits up to kDeviceStallMs for a serial port to send what is queued for it; what is
// still queued then is dropped, since closing would otherwise wait for it (half a
// minute on a serial port held up by its flow control).
void DrainOrDrop(int fd) {
  constexpr int kPollMs = 10;
  for (int waited = 0;; waited += kPollMs) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    if (waited >= kDeviceStallMs) break;
    const struct timespec pause{0, kPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
  tcflush(fd, TCOFLUSH);
}

}  // namespace

std::string DevicePath(Device device) {
  const DeviceSetting setting = SettingOf(device);
  const char* value = getenv(setting.variable);
  return (value != nullptr && value[0] != '\0') ? std::string(value) : std::string(setting.default_path);
}

bool DeviceFile::Open(Device device) {
  const char* named = getenv(SettingOf(device).variable);
  const bool create = device == Device::kPrinter && named != nullptr && named[0] != '\0';
  if (IsOpen()) return true;
  if (!OpenPath(DevicePath(device), create)) return false;
  if (device == Device::kModem && isatty(fd_)) {
    if (!SetModemLine(fd_)) {
      Close();
      return false;
    }
    serial_ = true;
  }
  return true;
}

bool DeviceFile::OpenPath(const std::string& path, bool create) {
  if (IsOpen()) return true;
  // O_NONBLOCK: a serial port would otherwise wait for its carrier on opening, and a
  // FIFO for a reader; writing, a port held up by its flow control waits at most
  // kDeviceStallMs (see Write). O_NOCTTY keeps a serial port from becoming the
  // program's controlling terminal. O_CREAT only when asked (a printer file the user
  // named): a missing device is never made a file.
  int fd = -1;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

bool DeviceFile::Write(std::string_view bytes) {
  if (!IsOpen()) return false;
  SigpipeBlocked sigpipe;
  while (!bytes.empty()) {
    const ssize_t done = write(fd_, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd ready{fd_, POLLOUT, 0};
        if (poll(&ready, 1, kDeviceStallMs) > 0) continue;
        return false;  // the device takes nothing: given up rather than hanging the screen
      }
      if (errno == EPIPE) sigpipe.Raised();
      return false;
    }
    if (done == 0) return false;
    bytes.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

bool DeviceFile::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return Write(line);
}

void DeviceFile::Close() {
  if (fd_ < 0) return;
  if (serial_) {
    DrainOrDrop(fd_);
    // HUPCL drops DTR on the port's last close; dropping it here as well hangs the modem
    // up even while some other program holds the port open.
    const int dtr = TIOCM_DTR;
    ioctl(fd_, TIOCMBIC, &dtr);
  }
  close(fd_);
  fd_ = -1;
  serial_ = false;
}

}  // namespace velmora::platform
