/*
 * Checks the start-up and shut-down steps that can run without a real terminal: console lines and
 * the wait for Enter on a headless screen, a refused close, and a store that will not start. The
 * steps change global pointers in records, so a test that redirects them has to put them back.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <unistd.h>

#include "kit/testing/headless.h"
#include "records/records.h"
#include "store/filesets.h"

namespace velmora::shell {
namespace {

using namespace kit;
using kit::testing::HeadlessConsole;

TEST(ConsoleLinesTest, WrittenOnTheScreenAtOnceAndEnterEndsTheirWait) {
  HeadlessConsole console;
  ShowConsoleOnScreen();
  *records::ConsoleOutput << "Creating Patient Data Files " << std::endl;
  EXPECT_EQ(console.Shown().At(1, 1).ch, 'C') << "shown before any key is read";
  EXPECT_EQ(console.Text(1, 1, 28), "Creating Patient Data Files ");
  *records::ConsoleOutput << 10200 << '\n' << "SMITH" << std::endl;
  // Both lines arrive with the one flush at the end; the '\n' between them only moves to row 3.
  EXPECT_EQ(console.Text(2, 1, 5), "10200");
  EXPECT_EQ(console.Text(3, 1, 5), "SMITH");

  // The wait passes over x and F2, ends at Enter and leaves y unread.
  console.Keys({CharKey('x'), kF2, kEnter, CharKey('y')});
  records::ConsoleInput->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  EXPECT_FALSE(console.ScriptDone()) << "the wait ends at Enter, the key after it stays";
  // Later tests in this process would otherwise still write to the screen streams.
  records::ConsoleOutput = &std::cout;
  records::ConsoleInput = &std::cin;
}

TEST(ShutDownTest, ADatabaseThatCannotBeClosedIsSaidAndGivesExitCode1) {
  HeadlessConsole console;
  records::PatientFiles = nullptr;  // a close that the store refuses
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ShutDown(nullptr), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File not Closed\n");
  // The clear comes before the close, so it is done even when closing fails.
  EXPECT_EQ(console.CellAt(12, 40), (Cell{' ', 0x71})) << "the screen cleared in the current colour";
}

// EXPECT_EXIT runs its block in a child process and matches only standard error, hence the dup2
// that sends standard output there.
TEST(StartStoreTest, AStoreThatCannotStartIsSaidAndGivesExitCode1) {
  // A store already started refuses a second start, as any failing start would.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
        shell::StartStore(store::StoreSettings{});
      },
      ::testing::ExitedWithCode(1), "^Dorvik it is not Working!\nThe record store could not start: status [0-9]+ ");
}

}  // namespace
}  // namespace velmora::shell
