// velmora in a real terminal (tmux), in a directory of its own: the first start, the
// ways out (Exit, Esc, termination signals), a second velmora on the same databases
// and a damaged database. Each run is under a shell that outlives it, so that its exit
// status and its last messages stay readable on the pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "shell/testing/velmora_e2e.h"

namespace velmora::shell {
namespace {

using namespace testing;

// Drives the real program from outside, through a tmux pane, or through a pipe for the runs
// without a terminal. On the pane a test sends keys or a signal and waits with Shows, since the
// program works at its own pace; the shell's "exit status" line marks the moment when terminal
// flags and files are final. A Directory is declared before any Velmora that uses it, so the
// session is destroyed before its directory is removed.
TEST(VelmoraTest, FirstStartMakesBothDatabasesThenShowsTheMenu) {
  Directory dir;
  Velmora velmora(dir);
  ASSERT_TRUE(velmora.Started());
  ASSERT_TRUE(velmora.Shows("Creating Patient Data Files"));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(velmora.Shows("Creating Pharmacy Data Files"));
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
  // Two pauses make 4000 ms, but the clock starts only when the first message is seen, which may
  // be late; the bound leaves 500 ms for that.
  EXPECT_GE(waited.count(), 3500) << "a 2000 ms pause after each creation message";
  const std::string screen = velmora.Tmux().Screen();
  EXPECT_NE(screen.find("Velmora"), std::string::npos);
  EXPECT_NE(screen.find("10)  Rebuild Database"), std::string::npos);
  EXPECT_EQ(screen.find("Creating"), std::string::npos) << "the menu's screen starts afresh";
  for (const char* name : {"Patient.DAT", "Patient.IX", "Pharm.DAT", "Pharm.IX"}) {
    struct stat st{};
    ASSERT_EQ(stat((dir.Path() + "/" + name).c_str(), &st), 0) << name;
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  velmora.Tmux().SendKeys({"E"});
  EXPECT_TRUE(velmora.Shows("exit status 0"));
}

TEST(VelmoraTest, ExitAndEscBothCloseTheDatabases) {
  const std::vector<std::vector<std::string>> ways_out = {{"Escape"}, {"e"}, {"End", "Enter"}};
  for (const auto& keys : ways_out) {
    // A new directory for each way out, so that Check judges only the files this run made and
    // closed.
    Directory dir;
    START_AT_MENU(velmora, dir);
    velmora.Tmux().SendKeys(keys);
    EXPECT_TRUE(velmora.Shows("exit status 0")) << keys[0];
    velmora.ExpectTerminalRestored();
    EXPECT_EQ(velmora.Tmux().Screen().find("File not Closed"), std::string::npos);
    EXPECT_EQ(dir.Check("Patient"), 0) << keys[0];
    EXPECT_EQ(dir.Check("Pharm"), 0) << keys[0];
  }
}

TEST(VelmoraTest, TerminationSignalsCloseTheDatabasesAndRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Directory dir;
    START_AT_MENU(velmora, dir);
    const int pid = velmora.Pid();
    // Pid gives 0 when no child can be read, and kill(0, sig) would signal the test's own process
    // group.
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, sig), 0);
    // The shell's convention for an end by signal: 143 for SIGTERM, 129 for SIGHUP, 130 for
    // SIGINT.
    EXPECT_TRUE(velmora.Shows("exit status " + std::to_string(128 + sig))) << sig;
    velmora.ExpectTerminalRestored();
    EXPECT_EQ(dir.Check("Patient"), 0) << sig;
    EXPECT_EQ(dir.Check("Pharm"), 0) << sig;
  }
}

TEST(VelmoraTest, ASecondVelmoraOnTheSameDatabasesIsRefusedAndChangesNothing) {
  Directory dir;
  START_AT_MENU(first, dir);
  // Names and bytes are both kept, so a file added, removed or altered by the second run makes the
  // later comparison fail.
  const Files before = dir.Contents();
  {
    Velmora second(dir);
    ASSERT_TRUE(second.Started());
    EXPECT_TRUE(second.Shows("exit status 1"));
    const std::string screen = second.Text();
    EXPECT_NE(screen.find("patient database"), std::string::npos) << screen;
    EXPECT_NE(screen.find("in use by another program"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Nothing was changed"), std::string::npos) << screen;
    second.ExpectTerminalRestored();
  }
  EXPECT_EQ(dir.Contents(), before);
  // The first one works on and ends as usual.
  first.Tmux().SendKeys({"Down"});
  EXPECT_TRUE(first.Shows("Pharmacy Entry Screen"));
  first.Tmux().SendKeys({"Escape"});
  EXPECT_TRUE(first.Shows("exit status 0"));
}

TEST(VelmoraTest, ADamagedPatientDatabaseEndsWithTheRepairCommandAndChangesNothing) {
  Directory dir;
  {
    // This run only makes sound databases; it must have ended before the file is altered below.
    START_AT_MENU(velmora, dir);
    velmora.Tmux().SendKeys({"Escape"});
    ASSERT_TRUE(velmora.Shows("exit status 0"));
  }
  {
    // Opening for both reading and writing keeps the existing contents, where writing alone would
    // empty the file. The block's end closes the stream, so the bytes are in the file before the
    // snapshot.
    std::fstream data(dir.Path() + "/Patient.DAT", std::ios::in | std::ios::out | std::ios::binary);
    data.seekp(4);
    data.write("\x7f\x7f\x7f\x7f\xff\xff\xff\xff", 8);
  }
  const Files before = dir.Contents();
  Velmora velmora(dir);
  ASSERT_TRUE(velmora.Started());
  EXPECT_TRUE(velmora.Shows("exit status 1"));
  const std::string screen = velmora.Text();
  EXPECT_NE(screen.find("velmora-db rebuild patients"), std::string::npos) << screen;
  // A damaged database must not be taken for a missing one and created anew.
  EXPECT_EQ(screen.find("Creating"), std::string::npos) << screen;
  velmora.ExpectTerminalRestored();
  EXPECT_EQ(dir.Contents(), before);
}

// F1 in a real terminal, on a form half filled in: the help over it, F1 again nothing,
// PgDn its second page, and Esc the form as it was, every cell in its colours and the
// cursor where it stood; what is typed next goes on where the typing stopped.
TEST(VelmoraTest, F1ShowsTheKeysOfTheScreenAndEscBringsTheFormBackAsItWas) {
  Directory dir;
  START_AT_MENU(velmora, dir);
  TmuxSession& tmux = velmora.Tmux();
  tmux.SendKeys({"1"});
  ASSERT_TRUE(velmora.Shows("Enter Date in MM/DD/YY format"));
  tmux.SendKeys({"Tab", "Tab"});
  ASSERT_TRUE(velmora.Shows("Enter Last Name Only"));
  tmux.SendText("Smi");
  ASSERT_TRUE(velmora.Shows("L Name :  Smi"));
  tmux.SettledScreen();
  const auto before = tmux.Cells();
  const std::string cursor_before = tmux.Format("#{cursor_x},#{cursor_y},#{cursor_flag}");

  tmux.SendKeys({"F1"});
  ASSERT_TRUE(velmora.Shows("┤ Help: Prescription Entry ├"));
  EXPECT_TRUE(velmora.Shows("Ctrl+Enter, Ctrl-J,"));
  EXPECT_TRUE(velmora.Shows("Phone the pharmacy last entered or"));
  const std::string help = tmux.SettledScreen();
  tmux.SendKeys({"F1"});
  tmux.SendText("x");
  EXPECT_EQ(tmux.SettledScreen(), help) << "F1 again, or a key of the form, changed the help";
  tmux.SendKeys({"NPage"});
  EXPECT_TRUE(velmora.Shows("Ctrl-U"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Gone("Help:"));
  tmux.SettledScreen();
  EXPECT_EQ(tmux.Cells(), before) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{cursor_x},#{cursor_y},#{cursor_flag}"), cursor_before);

  tmux.SendText("th");
  ASSERT_TRUE(velmora.Shows("L Name :  Smith"));
  tmux.SendKeys({"C-j"});
  ASSERT_TRUE(velmora.Gone("Smith"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("exit status 0"));
  int status = -1;
  const std::string exported = dir.RunDb("export patients", &status);
  EXPECT_EQ(status, 0) << exported;
  EXPECT_NE(exported.find("Smith"), std::string::npos) << exported;
}

TEST(VelmoraTest, HelpAndVersionAnswerAndTouchNothing) {
  Directory dir;
  int status = -1;
  EXPECT_EQ(dir.Run("--version", &status), "velmora " VELMORA_VERSION "\n");
  EXPECT_EQ(status, 0);
  const std::string help = dir.Run("--help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(help.rfind("usage: velmora", 0), 0u) << help;
  EXPECT_NE(help.find("velmora-db"), std::string::npos);
  // A wrong argument or setting: one line, exit status 2, before the terminal is looked at.
  struct Wrong {
    std::string environment, args, said;
  };
  const std::string minutes = "not a whole number of minutes from 1 to 1440: set it to one to cover the screen after "
                              "that many minutes without a key, or unset it; no database was opened.\n";
  const Wrong wrongs[] = {
      {"", "--frobnicate", "velmora: it takes no argument --frobnicate (velmora --help says what it takes)\n"},
      {"", "-C", "velmora: -C needs the folder of the databases (velmora --help says what it takes)\n"},
      {"", "-C " + dir.Path() + "/gone",
       "velmora: cannot work in " + dir.Path() + "/gone (-C): No such file or directory; no database was opened.\n"},
      {"VELMORA_DIR=" + dir.Path() + "/gone", "",
       "velmora: cannot work in " + dir.Path() + "/gone (VELMORA_DIR): No such file or directory; no database was "
       "opened.\n"},
      {"VELMORA_IDLE_MINUTES=0", "", "velmora: VELMORA_IDLE_MINUTES is \"0\", " + minutes},
      {"VELMORA_IDLE_MINUTES=1441", "", "velmora: VELMORA_IDLE_MINUTES is \"1441\", " + minutes},
      {"VELMORA_IDLE_MINUTES=5m", "", "velmora: VELMORA_IDLE_MINUTES is \"5m\", " + minutes},
      {"VELMORA_IDLE_MINUTES=-5", "", "velmora: VELMORA_IDLE_MINUTES is \"-5\", " + minutes},
      {"VELMORA_IDLE_MINUTES=\"$(printf '\\033[2J')\"", "", "velmora: VELMORA_IDLE_MINUTES is " + minutes},
  };
  for (const Wrong& wrong : wrongs) {
    EXPECT_EQ(dir.Run(wrong.args + " < /dev/null", &status, wrong.environment), wrong.said);
    EXPECT_EQ(status, 2) << wrong.environment << " " << wrong.args;
  }
  // Settings it takes go on to the terminal, which is not there.
  for (const char* setting : {"VELMORA_IDLE_MINUTES=1", "VELMORA_IDLE_MINUTES=1440", "VELMORA_IDLE_MINUTES="}) {
    EXPECT_NE(dir.Run("< /dev/null", &status, setting).find("terminal"), std::string::npos) << setting;
    EXPECT_EQ(status, 1) << setting;
  }
  // Without a terminal it says so and opens nothing.
  const std::string no_terminal = dir.Run("< /dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(no_terminal.find("terminal"), std::string::npos) << no_terminal;
  EXPECT_TRUE(dir.Contents().empty());
}

// -C DIR and VELMORA_DIR both name the databases' folder, -C first; the directory velmora
// is started from is left alone.
TEST(VelmoraTest, MinusCOrVelmoraDirNamesTheDatabasesFolder) {
  Directory practice, here, other;
  struct Start {
    std::string environment, arguments;
  };
  const Start starts[] = {
      {"", "-C " + practice.Path()},                             // makes them there
      {"VELMORA_DIR=" + practice.Path(), ""},                    // opens them there
      {"VELMORA_DIR=" + other.Path(), "-C " + practice.Path()},  // -C first
  };
  for (const Start& start : starts) {
    Velmora velmora(here, start.environment, start.arguments);
    ASSERT_TRUE(velmora.Started());
    ASSERT_TRUE(velmora.Shows("┤ Main Menu ├", 15000)) << start.environment << " " << start.arguments;
    velmora.Tmux().SendKeys({"Escape"});
    EXPECT_TRUE(velmora.Shows("exit status 0"));
    EXPECT_EQ(practice.Check("Patient"), 0);
    EXPECT_EQ(practice.Check("Pharm"), 0);
  }
  EXPECT_TRUE(here.Contents().empty());
  EXPECT_TRUE(other.Contents().empty());
}

}  // namespace
}  // namespace velmora::shell
