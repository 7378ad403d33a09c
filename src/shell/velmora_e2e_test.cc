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

#include "kit/testing/tmux_session.h"

namespace velmora::shell {
namespace {

using kit::testing::TmuxSession;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

class Directory {
 public:
  Directory() {
    char pattern[] = "/tmp/velmora-e2e-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~Directory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

  // Every file's bytes, by name.
  Files Contents() const {
    Files files;
    for (const auto& entry : fs::directory_iterator(path_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // velmora-db check of one database: its exit status.
  int Check(const std::string& name) const {
    const std::string command = "cd '" + path_ + "' && " + VELMORA_DB_PATH + " check " + name + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // velmora with `args`, without a terminal: its standard output and exit status.
  std::string Run(const std::string& args, int* exit_status) const {
    const std::string command = "cd '" + path_ + "' && " + VELMORA_PATH + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    std::size_t n;
    while (pipe != nullptr && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

 private:
  std::string path_;
};

std::string UnderShell(const std::string& dir) {
  return "sh -c 'cd " + dir + " && " + VELMORA_PATH + "; echo \"exit status $?\"; sleep 60'";
}

class Velmora {
 public:
  explicit Velmora(const Directory& dir) : tmux_(UnderShell(dir.Path())) {}

  bool Started() const { return tmux_.Started(); }
  TmuxSession& Tmux() { return tmux_; }
  // The pane's text with the rows joined, so that a line the terminal wrapped is whole.
  std::string Text() {
    std::string text = tmux_.Screen();
    std::erase(text, '\n');
    return text;
  }

  ::testing::AssertionResult Shows(const std::string& text, int timeout_ms = 10000) {
    std::string last;
    if (tmux_.WaitFor(text, timeout_ms, &last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for \"" << text << "\"; the screen:\n" << last;
  }

  int Pid() {
    const std::string shell = std::to_string(tmux_.PanePid());
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    int pid = 0;
    children >> pid;
    return pid;
  }

  void ExpectTerminalRestored() {
    EXPECT_EQ(tmux_.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux_.Format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux_.Format("#{keypad_flag}"), "0");
    EXPECT_EQ(tmux_.Format("#{mouse_any_flag}"), "0");
  }

 private:
  TmuxSession tmux_;
};

// Starts velmora in `dir` and waits for its menu.
#define START_AT_MENU(name, dir)              \
  Velmora name(dir);                          \
  ASSERT_TRUE(name.Started());                \
  ASSERT_TRUE(name.Shows("┤ Main Menu ├"));   \
  ASSERT_TRUE(name.Shows("Prescription Entry Screen"))

TEST(VelmoraTest, FirstStartMakesBothDatabasesThenShowsTheMenu) {
  Directory dir;
  Velmora velmora(dir);
  ASSERT_TRUE(velmora.Started());
  ASSERT_TRUE(velmora.Shows("Creating Patient Data Files"));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(velmora.Shows("Creating Pharmacy Data Files"));
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
  EXPECT_GE(waited.count(), 3500) << "a 2000 ms pause after each creation message";
  const std::string screen = velmora.Tmux().Screen();
  EXPECT_NE(screen.find("Velmora"), std::string::npos);
  EXPECT_NE(screen.find("10)  Rebuild Database"), std::string::npos);
  EXPECT_EQ(screen.find("Creating"), std::string::npos) << "the menu's screen starts afresh";
  for (const char* name : {"Patient.DAT", "Patient.IX", "Pharm.DAT", "Pharm.IX"}) {
    struct stat st{};
    ASSERT_EQ(stat((dir.Path() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  velmora.Tmux().SendKeys({"E"});
  EXPECT_TRUE(velmora.Shows("exit status 0"));
}

TEST(VelmoraTest, ExitAndEscBothCloseTheDatabases) {
  const std::vector<std::vector<std::string>> ways_out = {{"Escape"}, {"e"}, {"End", "Enter"}};
  for (const auto& keys : ways_out) {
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
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_TRUE(velmora.Shows("exit status " + std::to_string(128 + sig))) << sig;
    velmora.ExpectTerminalRestored();
    EXPECT_EQ(dir.Check("Patient"), 0) << sig;
    EXPECT_EQ(dir.Check("Pharm"), 0) << sig;
  }
}

TEST(VelmoraTest, ASecondVelmoraOnTheSameDatabasesIsRefusedAndChangesNothing) {
  Directory dir;
  START_AT_MENU(first, dir);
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
    START_AT_MENU(velmora, dir);
    velmora.Tmux().SendKeys({"Escape"});
    ASSERT_TRUE(velmora.Shows("exit status 0"));
  }
  {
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
  EXPECT_EQ(screen.find("Creating"), std::string::npos) << screen;
  velmora.ExpectTerminalRestored();
  EXPECT_EQ(dir.Contents(), before);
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
  dir.Run("--frobnicate", &status);
  EXPECT_EQ(status, 2);
  // Without a terminal it says so and opens nothing.
  const std::string no_terminal = dir.Run("< /dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(no_terminal.find("terminal"), std::string::npos) << no_terminal;
  EXPECT_TRUE(dir.Contents().empty());
}

}  // namespace
}  // namespace velmora::shell
