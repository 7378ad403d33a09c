/*
 * Prints short jobs through Printer and checks both what arrives and the exact text of Problem().
 * VELMORA_PRINTER picks the printer and libcups's server setting picks the spooler; both outlive a
 * single Printer, so each test sets them before Open and they are put back afterwards. Devices are
 * played by files in the test's directory, a hung spooler by a socket nobody accepts on, and real
 * queues by a private cupsd, without which those tests are skipped.
 */
#include "platform/printer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <functional>
#include <string>

#include "platform/test_dir.h"
#include "platform/testing/print_spooler.h"

namespace velmora::platform {
namespace {

class PrinterTest : public TempDirTest {
 protected:
  // The setting may name a path in the directory that the base class removes, and it belongs to
  // the whole process: left set, it would steer the next test's printer.
  void TearDown() override {
    unsetenv("VELMORA_PRINTER");
    TempDirTest::TearDown();
  }
  static void Choose(const std::string& setting) { setenv("VELMORA_PRINTER", setting.c_str(), 1); }
  // Everything in `parts` printed as one job; false with the printer's problem otherwise.
  static bool PrintJob(std::initializer_list<std::string_view> parts, std::string* problem = nullptr) {
    Printer printer;
    // The first failure ends the chain: after a refused Open nothing is written and Finish is not
    // called. The problem is copied out while the printer still lives.
    bool ok = printer.Open("Velmora test");
    for (const std::string_view part : parts) ok = ok && printer.Write(part);
    ok = ok && printer.Finish();
    if (problem != nullptr) *problem = printer.Problem();
    return ok;
  }
};

TEST_F(PrinterTest, ADeviceOrFileIsPrintedAsBeforeAndSaysNoMoreThanThatItFailed) {
  Choose(Path("report.txt"));
  {
    Printer printer;
    ASSERT_TRUE(printer.Open("Velmora test"));
    EXPECT_FALSE(printer.Spooled());
    EXPECT_TRUE(printer.Write("one\r\n"));
    EXPECT_TRUE(printer.Finish());
  }
  EXPECT_EQ(Contents(Path("report.txt")), "one\r\n");
  Choose(Path("missing/report.txt"));
  // Starts as a text no printer gives, so that the check below proves Problem() was read and is
  // empty.
  std::string problem = "unset";
  EXPECT_FALSE(PrintJob({"lost"}, &problem));
  EXPECT_EQ(problem, "");
}

TEST_F(PrinterTest, AQueueWithoutASpoolerToAskIsToldAndNothingWaits) {
  // Nobody listens at this path, so libcups fails to connect at once instead of running into the
  // time limit.
  cupsSetServer(Path("no-cups.sock").c_str());
  for (const auto& [setting, told] : {std::pair<std::string, std::string>{"cups:Office", "Office: CUPS not running"},
                                      {"cups:", "CUPS not running"}}) {
    Choose(setting);
    std::string problem;
    EXPECT_FALSE(PrintJob({"lost"}, &problem)) << setting;
    EXPECT_EQ(problem, told) << setting;
  }
  // Unset, with no printer device and no spooler, the printer is the missing device.
  if (access(DevicePath(Device::kPrinter).c_str(), F_OK) != 0) {
    unsetenv("VELMORA_PRINTER");
    std::string problem = "unset";
    EXPECT_FALSE(PrintJob({"lost"}, &problem));
    EXPECT_EQ(problem, "");
  }
  // Null gives the choice of server back to libcups; otherwise later prints would still look for a
  // socket in a removed directory.
  cupsSetServer(nullptr);
}

// A spooler that takes the connection and then never answers (hung, or swamped): the
// print is given up after kSpoolerWaitMs instead of holding the screen for good.
TEST_F(PrinterTest, ASpoolerThatNeverAnswersIsGivenUp) {
  const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = Path("silent.sock");
  // Strictly less, because the copy below takes the terminating zero along: size() + 1 bytes must
  // fit.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(silent, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
  // The socket listens but accept is never called. The kernel completes the connections from the
  // backlog, so the client gets through, sends its request and then waits for an answer.
  ASSERT_EQ(listen(silent, 8), 0);
  cupsSetServer(path.c_str());
  for (const auto& [setting, told] : {std::pair<std::string, std::string>{"cups:Office", "Office did not answer"},
                                      {"cups:", "CUPS did not answer"}}) {
    Choose(setting);
    const uint64_t start = MonotonicMs();
    std::string problem;
    EXPECT_FALSE(PrintJob({"lost"}, &problem));
    const uint64_t waited = MonotonicMs() - start;
    EXPECT_EQ(problem, told);
    // With a limit of 5000 ms the print must take at least 4900 and less than 10000. The lower
    // bound shows that the spooler was given its time, the upper one that the waits of several
    // steps do not add up to twice the limit.
    EXPECT_GE(waited, static_cast<uint64_t>(kSpoolerWaitMs) - 100) << setting;
    EXPECT_LT(waited, static_cast<uint64_t>(kSpoolerWaitMs) * 2) << setting;
  }
  cupsSetServer(nullptr);
  close(silent);
}

TEST_F(PrinterTest, AJobReachesItsQueueWholeAndARefusingQueueIsNamedWithTheReason) {
  testing::PrintSpooler spooler;
  if (!spooler.Ready()) GTEST_SKIP() << "no CUPS spooler for the test: " << spooler.Why();
  ASSERT_TRUE(spooler.AddQueue("Office"));

  // Written in two parts, printed as one job, byte for byte (CUPS's text is UTF-8).
  Choose("cups:Office");
  {
    Printer printer;
    ASSERT_TRUE(printer.Open("Velmora test"));
    EXPECT_TRUE(printer.Spooled());
    EXPECT_TRUE(printer.Write("Name:  Ana Dávila\r\n"));
    EXPECT_TRUE(printer.Write("\r\nRx 1: Amoxicillin 500 mg\r\n"));
    EXPECT_TRUE(printer.Finish());
  }
  // Printed waits for the job to end; read directly, the file could still be missing or
  // incomplete.
  EXPECT_EQ(spooler.Printed("Office"), "Name:  Ana Dávila\r\n\r\nRx 1: Amoxicillin 500 mg\r\n");
  EXPECT_EQ(spooler.Jobs("Office"), 1);

  // A job given up before it was finished is taken back: nothing of it is printed.
  {
    // There is no Finish here: leaving the block destroys the printer, and its destructor cancels
    // the job.
    Printer printer;
    ASSERT_TRUE(printer.Open("Velmora test"));
    EXPECT_TRUE(printer.Write("half a report\r\n"));
  }
  EXPECT_EQ(spooler.Waiting("Office"), 0);
  // Each job replaces the file, so finding the first job's text still there shows that the half
  // report never reached the device.
  EXPECT_EQ(spooler.Printed("Office"), "Name:  Ana Dávila\r\n\r\nRx 1: Amoxicillin 500 mg\r\n");

  struct Refusal {
    const char* setting;
    std::function<bool()> arrange;
    const char* told;
  };
  // The rows depend on their order, since they change one spooler: the first leaves Office
  // stopped, and the second starts it again so that refusing jobs is the only reason left to
  // report.
  const Refusal refusals[] = {
      {"cups:Office", [&] { return spooler.Pause("Office"); }, "Office stopped"},
      {"cups:Office", [&] { return spooler.Resume("Office") && spooler.RejectJobs("Office"); },
       "Office not accepting jobs"},
      {"cups:Nowhere", [] { return true; }, "Nowhere not found"},
      {"cups:", [] { return true; }, "no CUPS default printer"},
  };
  // Jobs counts finished and cancelled ones too, so the check after the loop compares with this
  // count instead of expecting none.
  const int jobs = spooler.Jobs("Office");
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.told);
    ASSERT_TRUE(refusal.arrange());
    Choose(refusal.setting);
    std::string problem;
    EXPECT_FALSE(PrintJob({"refused\r\n"}, &problem));
    EXPECT_EQ(problem, refusal.told);
  }
  EXPECT_EQ(spooler.Jobs("Office"), jobs) << "no job was left waiting on a queue that cannot print it";
}

TEST_F(PrinterTest, TheDefaultDestinationTakesCupsAloneAndAnUnsetPrinterWhenThereIsNoDevice) {
  testing::PrintSpooler spooler;
  if (!spooler.Ready()) GTEST_SKIP() << "no CUPS spooler for the test: " << spooler.Why();
  ASSERT_TRUE(spooler.AddQueue("Office"));
  ASSERT_TRUE(spooler.AddQueue("Front", true));

  Choose("cups:");
  EXPECT_TRUE(PrintJob({"to the default\r\n"}));
  EXPECT_EQ(spooler.Printed("Front"), "to the default\r\n");
  EXPECT_EQ(spooler.Jobs("Office"), 0);
  // CUPS's own rules choose the default: LPDEST before the spooler's.
  setenv("LPDEST", "Office", 1);
  EXPECT_TRUE(PrintJob({"to LPDEST\r\n"}));
  // Removed before the unset printer is tried, which would otherwise go to Office instead of
  // Front.
  unsetenv("LPDEST");
  EXPECT_EQ(spooler.Printed("Office"), "to LPDEST\r\n");

  if (access(DevicePath(Device::kPrinter).c_str(), F_OK) == 0) return;  // the device wins where it exists
  unsetenv("VELMORA_PRINTER");
  EXPECT_TRUE(PrintJob({"no device here\r\n"}));
  // Front has already had a job, so Printed's count of one is met from the start; it waits here
  // because the new job, accepted by Finish, is still pending or printing.
  EXPECT_EQ(spooler.Printed("Front"), "no device here\r\n");
  ASSERT_TRUE(spooler.Pause("Front"));
  std::string problem;
  EXPECT_FALSE(PrintJob({"held\r\n"}, &problem));
  EXPECT_EQ(problem, "Front stopped") << "a default that cannot print is told, not passed over";
}

}  // namespace
}  // namespace velmora::platform
