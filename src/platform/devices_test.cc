/*
 * Checks how device paths are chosen from environment variables and how DeviceFile opens, writes
 * and closes what they name. Ordinary files, FIFOs and a pseudo-terminal stand for the printer and
 * the modem, so no hardware is needed. Tests that call Open set the variable first, because the
 * path is looked up during that call; the others hand a path straight to OpenPath. Results are
 * read back from the far side: the file's contents, the FIFO's reader or the terminal's line
 * settings.
 */
#include "platform/devices.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/test_dir.h"
#include "platform/testing/pseudo_terminal.h"

namespace velmora::platform {
namespace {

class DevicesTest : public TempDirTest {
 protected:
  // The environment belongs to the whole process, so a variable left set would carry over into the
  // next test run in it.
  void TearDown() override {
    unsetenv("VELMORA_MODEM");
    unsetenv("VELMORA_PRINTER");
    TempDirTest::TearDown();
  }
};

TEST_F(DevicesTest, ModemPathComesFromItsVariableOrTheFirstSerialPort) {
  unsetenv("VELMORA_MODEM");
  EXPECT_EQ(DevicePath(Device::kModem), "/dev/ttyS0");
  // Set but empty counts as unset, since DevicePath looks at the first character as well as at the
  // pointer.
  setenv("VELMORA_MODEM", "", 1);
  EXPECT_EQ(DevicePath(Device::kModem), "/dev/ttyS0");
  setenv("VELMORA_MODEM", Path("modem").c_str(), 1);
  EXPECT_EQ(DevicePath(Device::kModem), Path("modem"));
}

TEST_F(DevicesTest, PrinterPathComesFromItsVariableOrTheFirstUsbPrinter) {
  unsetenv("VELMORA_PRINTER");
  EXPECT_EQ(DevicePath(Device::kPrinter), "/dev/usb/lp0");
  setenv("VELMORA_PRINTER", Path("report.txt").c_str(), 1);
  EXPECT_EQ(DevicePath(Device::kPrinter), Path("report.txt"));
}

TEST_F(DevicesTest, APrinterFileNamedByTheUserIsCreatedPrivateThenAppendedTo) {
  setenv("VELMORA_PRINTER", Path("report.txt").c_str(), 1);
  {
    // The inner block matters: its end destroys this DeviceFile and closes the file, so the second
    // Open below meets an existing file and must append to it.
    DeviceFile printer;
    ASSERT_TRUE(printer.Open(Device::kPrinter));
    EXPECT_TRUE(printer.WriteLine("first"));
  }
  struct stat st{};
  ASSERT_EQ(stat(Path("report.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DeviceFile printer;
  ASSERT_TRUE(printer.Open(Device::kPrinter));
  EXPECT_TRUE(printer.WriteLine("second"));
  EXPECT_EQ(Contents(Path("report.txt")), "first\r\nsecond\r\n");

  // A modem path is never made a file, nor a printer path in a missing directory.
  setenv("VELMORA_MODEM", Path("modem").c_str(), 1);
  DeviceFile port;
  // Open asks for creation only for a named printer, so the missing modem path fails here.
  EXPECT_FALSE(port.Open(Device::kModem));
  EXPECT_FALSE(std::filesystem::exists(Path("modem")));
  // O_CREAT makes the last part of a path but not its directories, so this fails even with
  // creation asked for.
  setenv("VELMORA_PRINTER", Path("gone/report.txt").c_str(), 1);
  DeviceFile lost;
  EXPECT_FALSE(lost.Open(Device::kPrinter));
}

TEST_F(DevicesTest, AFileIsAppendedToLineByLineWithCrLf) {
  Put(Path("modem"), "earlier\r\n");
  setenv("VELMORA_MODEM", Path("modem").c_str(), 1);
  DeviceFile port;
  ASSERT_TRUE(port.Open(Device::kModem));
  EXPECT_TRUE(port.WriteLine("ATZ"));
  EXPECT_TRUE(port.Open(Device::kModem));  // already open: used again
  EXPECT_TRUE(port.WriteLine("ATDT5550100"));
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.WriteLine("lost"));
  EXPECT_EQ(Contents(Path("modem")), "earlier\r\nATZ\r\nATDT5550100\r\n");
}

TEST_F(DevicesTest, AMissingDeviceIsRefusedAndNotCreated) {
  DeviceFile port;
  EXPECT_FALSE(port.OpenPath(Path("ttyS9")));
  // A directory cannot be opened for writing, whatever its permissions.
  EXPECT_FALSE(port.OpenPath(dir_));  // a directory
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(Path("ttyS9")));
}

TEST_F(DevicesTest, AFifoWithoutReaderIsRefusedAtOnceAndALostReaderFailsTheWrite) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  DeviceFile port;
  EXPECT_FALSE(port.OpenPath(Path("fifo")));

  // O_NONBLOCK lets the reader open before there is a writer; a blocking open would wait forever
  // in this single thread.
  const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(port.OpenPath(Path("fifo")));
  EXPECT_TRUE(port.WriteLine("ATZ"));
  char got[16] = {};
  // Three letters plus CR and LF make the 5 bytes.
  EXPECT_EQ(read(reader, got, sizeof got), 5);
  EXPECT_EQ(std::string(got, 5), "ATZ\r\n");
  close(reader);
  EXPECT_FALSE(port.WriteLine("DTR"));  // and the program is still here: no SIGPIPE
}

TEST_F(DevicesTest, ADeviceThatTakesNothingFailsTheWriteInsteadOfHanging) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);  // never reads
  ASSERT_GE(reader, 0);
  DeviceFile port;
  ASSERT_TRUE(port.OpenPath(Path("fifo")));
  const uint64_t start = MonotonicMs();
  // The FIFO takes what fits, then write reports EAGAIN and poll waits kDeviceStallMs in vain. The
  // reader must stay open until then: without it the write would fail at once with EPIPE and the
  // time check below would not hold.
  EXPECT_FALSE(port.Write(std::string(1 << 20, 'x')));  // more than the pipe holds
  // The 50 ms of slack allows for rounding and timer differences, so 950 ms or more passes.
  EXPECT_GE(MonotonicMs() - start, static_cast<uint64_t>(kDeviceStallMs) - 50);
  close(reader);
}

TEST_F(DevicesTest, AModemPortThatIsATerminalGetsTheModemsLineAndIsHungUpOnClosing) {
  testing::PseudoTerminal modem;
  ASSERT_TRUE(modem.Ok());
  // The line as a fresh port has it: cooked, echoing, LF sent as CR LF, XON/XOFF, 38400.
  struct termios fresh = modem.Line();
  fresh.c_oflag |= OPOST | ONLCR;
  fresh.c_iflag |= IXON | IXOFF | ICRNL;
  fresh.c_lflag |= ICANON | ECHO | ISIG;
  fresh.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CLOCAL | CRTSCTS);
  cfsetospeed(&fresh, B38400);
  cfsetispeed(&fresh, B38400);
  modem.SetLine(fresh);
  setenv("VELMORA_MODEM", modem.Port().c_str(), 1);

  DeviceFile port;
  ASSERT_TRUE(port.Open(Device::kModem));
  const struct termios line = modem.Line();
  EXPECT_EQ(cfgetospeed(&line), B2400);
  EXPECT_EQ(cfgetispeed(&line), B2400);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "8N1, no flow control";
  EXPECT_EQ(line.c_cflag & (HUPCL | CLOCAL | CREAD), static_cast<tcflag_t>(HUPCL | CLOCAL | CREAD));
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);

  EXPECT_TRUE(port.WriteLine("ATZ"));
  EXPECT_TRUE(port.WriteLine("DTR"));
  // Had ONLCR processing stayed on, each LF would gain another CR and the first line would arrive
  // as "ATZ\r\r\n".
  EXPECT_EQ(modem.Received(), "ATZ\r\nDTR\r\n") << "each line ends in one CR LF";
  EXPECT_FALSE(modem.HungUp());
  port.Close();
  EXPECT_TRUE(modem.HungUp());
}

TEST_F(DevicesTest, RtsCtsFlowControlSetOnTheModemPortIsKept) {
  testing::PseudoTerminal modem;
  ASSERT_TRUE(modem.Ok());
  struct termios flow = modem.Line();
  flow.c_cflag |= CRTSCTS;
  modem.SetLine(flow);
  setenv("VELMORA_MODEM", modem.Port().c_str(), 1);
  DeviceFile port;
  ASSERT_TRUE(port.Open(Device::kModem));
  // SetModemLine saves this flag before clearing the control bits and puts it back with the new
  // ones.
  EXPECT_EQ(modem.Line().c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
  EXPECT_EQ(modem.Line().c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));
}

}  // namespace
}  // namespace velmora::platform
