// The machine's output devices, each a path named by an environment variable (see
// docs/devices.md): the modem port and the printer, COM1 and LPT1 of the old machine.
// A device is opened for writing only when it is wanted and written as a text file
// whose lines end in CR LF; only a printer file the user named is ever created. Nothing
// here throws or blocks on opening; a device that cannot be opened or written answers
// false and the caller decides whether anyone is told.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform {

enum class Device : uint8_t {
  kModem,    // COM1: VELMORA_MODEM, by default /dev/ttyS0
  kPrinter,  // LPT1: VELMORA_PRINTER, by default /dev/usb/lp0
};

// How long a write waits for a device that takes nothing (a serial port held up by its
// flow control, a FIFO nobody drains) before it gives up; closing a serial port waits
// as long at most for what is still queued for it to leave.
inline constexpr int kDeviceStallMs = 1000;

// The line a modem port is set to when it is a terminal device: raw, 2400 bit/s (a
// speed every Hayes-command modem takes and adjusts to by itself), 8 data bits, no
// parity, 1 stop bit, modem-control lines ignored for opening and writing (CLOCAL),
// and HUPCL, so that closing the port drops DTR and the modem hangs up. No flow control,
// unless the port already had RTS/CTS set (`stty -F PORT crtscts`).
inline constexpr unsigned kModemBitsPerSecond = 2400;

// The path of a device: its variable when set and not empty, else its default.
std::string DevicePath(Device device);

// One device opened for writing. Closed when destroyed.
class DeviceFile {
 public:
  DeviceFile() = default;
  ~DeviceFile() { Close(); }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  // Opens the device's path (see OpenPath). A printer path named in VELMORA_PRINTER
  // that does not exist yet is created as a file the user alone may read, so that a
  // report can be printed to a file; a default path is never created. A modem port that
  // is a terminal device is given the modem's line (kModemBitsPerSecond); one whose line
  // cannot be set is closed again. True when it is open afterwards.
  bool Open(Device device);
  // Opens an existing device, FIFO or file for writing; a file is appended to. A FIFO
  // nobody reads and a serial port waiting for its carrier do not hold the caller up.
  // Already open: stays open, true. With `create`, a missing path becomes a file (0600).
  bool OpenPath(const std::string& path, bool create = false);
  bool IsOpen() const { return fd_ >= 0; }

  // Writes all of `bytes`; false when the device refused some of them, took nothing for
  // kDeviceStallMs, or is not open.
  bool Write(std::string_view bytes);
  // Writes `text` and CR LF.
  bool WriteLine(std::string_view text);
  // Closes the device. A serial port is given up to kDeviceStallMs to send what is
  // queued (then the rest is dropped rather than holding the screen), and DTR drops.
  void Close();

 private:
  int fd_ = -1;
  bool serial_ = false;  // a terminal device given the modem's line
};

}  // namespace velmora::platform
