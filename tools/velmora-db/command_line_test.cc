// velmora-db's command line as a user meets it: --version, a wrong word answered in one
// line, "-" for standard output, the databases' folder from -C or VELMORA_DIR, and an
// import stopped by Ctrl-C or a termination signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/records.h"
#include "store/testing/store_fixture.h"
#include "tools/velmora-db/testing/db_testing.h"

namespace velmora::db {
namespace {

using store::testing::ReadWholeFile;
using store::testing::WriteWholeFile;
using testing::CallLine;
using testing::kCallHeader;
using testing::RunTool;
using testing::ToolRun;

class CommandLineTest : public testing::DatabaseTest {};

TEST_F(CommandLineTest, AWrongWordIsAnsweredInOneLineThatPointsToTheHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"frobnicate"}, "velmora-db: unknown command \"frobnicate\"; velmora-db --help lists the commands\n"},
      {{"--frob"}, "velmora-db: unknown option \"--frob\"; velmora-db --help lists the commands\n"},
      {{"\x1b[2J"}, "velmora-db: unknown command \"\\x1B[2J\"; velmora-db --help lists the commands\n"},
      {{"-C"}, "velmora-db: -C needs the folder of the databases; velmora-db --help lists the commands\n"},
      {{"export", "--frob", "patients"},
       "velmora-db export: it takes no option \"--frob\"; velmora-db export --help says what it takes\n"},
      {{"export", "doctors"},
       "velmora-db export: \"doctors\" is neither patients nor pharmacies; velmora-db export --help says what it "
       "takes\n"},
      {{"check"},
       "velmora-db check: takes patients, pharmacies, all or a file set name; velmora-db check --help says what it "
       "takes\n"},
      {{"import", "patients", "-"},
       "velmora-db import: reads its file twice (the whole file is checked before a row is added), so it cannot "
       "read standard input (-): save it to a file and import that; velmora-db import --help says what it takes\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(dir_, c.args);
    EXPECT_EQ(run.code, 2) << c.args[0];
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "") << c.args[0];
  }
  const ToolRun version = RunTool(dir_, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "velmora-db " VELMORA_VERSION "\n");
  EXPECT_TRUE(testing::Snapshot(dir_).empty()) << "nothing made";
}

TEST_F(CommandLineTest, ExportToDashWritesStandardOutput) {
  records::PatientRecord call{};
  call.LastName.Set("Adams");
  MakeDatabases(dir_, {call}, {});
  const ToolRun plain = RunTool(dir_, {"export", "patients"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "patients", "-"}, {"export", "--spreadsheet-safe", "patients", "-"}}) {
    const ToolRun dash = RunTool(dir_, args);
    EXPECT_EQ(dash.code, 0) << dash.err;
    EXPECT_EQ(dash.out, plain.out);
    EXPECT_EQ(dash.err, "exported 1 call\n");
    EXPECT_FALSE(std::filesystem::exists(Path("-")));
  }
}

// VELMORA_DIR names the databases' folder as -C does; -C, given, wins.
TEST_F(CommandLineTest, TheDatabasesFolderComesFromMinusCOrVelmoraDir) {
  const std::string practice = Path("practice"), other = Path("other");
  std::filesystem::create_directory(practice);
  std::filesystem::create_directory(other);
  records::PatientRecord call{};
  call.LastName.Set("Adams");
  MakeDatabases(practice, {call}, {});
  const std::string clean = "Patient: clean, 1 call, 2 index entries\n";
  EXPECT_EQ(RunTool(dir_, {"-C", "practice", "check", "patients"}).out, clean);
  ASSERT_EQ(setenv("VELMORA_DIR", practice.c_str(), 1), 0);
  EXPECT_EQ(RunTool(dir_, {"check", "patients"}).out, clean);
  ASSERT_EQ(setenv("VELMORA_DIR", other.c_str(), 1), 0);
  EXPECT_EQ(RunTool(dir_, {"-C", "practice", "check", "patients"}).out, clean);
  EXPECT_EQ(RunTool(dir_, {"check", "patients"}).code, 2) << "none in other";
  ASSERT_EQ(setenv("VELMORA_DIR", Path("gone").c_str(), 1), 0);
  const ToolRun gone = RunTool(dir_, {"check", "patients"});
  EXPECT_EQ(gone.code, 2);
  EXPECT_EQ(gone.err, "velmora-db: cannot change into " + Path("gone") + " (VELMORA_DIR): No such file or directory\n");
  ASSERT_EQ(setenv("VELMORA_DIR", "", 1), 0);  // empty: not set
  EXPECT_EQ(RunTool(practice, {"check", "patients"}).out, clean);
  unsetenv("VELMORA_DIR");
}

// velmora-db run as from a shell in the foreground: the stop signals at their defaults,
// whatever this process does with them. Its output into out.txt and err.txt in `dir`.
pid_t StartTool(const std::string& dir, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.c_str()) != 0 || !freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(126);
    std::vector<char*> argv{const_cast<char*>("velmora-db")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VELMORA_DB_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// A signal in the middle of an import ends it after the row it is adding: the database
// closed and clean, the last line of the last row added named, exit status 128 + the
// signal; the rows after that line, imported then, complete the file with none twice.
// (Each row spans two lines of the file, so that the line named is seen to be a row's last.)
TEST_F(CommandLineTest, AnImportStoppedBySignalEndsBetweenRowsAndSaysWhereToGoOn) {
  // Enough rows that the import is still far from its end however late the signal
  // comes; the rows after the stop are imported once, after the first signal.
  constexpr int kRows = 100'000;
  constexpr int kAddedBeforeTheSignal = 40;
  std::vector<std::string> lines;  // the file's lines, from line 1
  std::string csv = kCallHeader;
  for (int i = 1; i <= kRows; ++i) csv += CallLine("Call" + std::to_string(i));
  WriteWholeFile(Path("calls.csv"), csv);
  for (size_t at = 0; at < csv.size();) {
    const size_t end = csv.find('\n', at);
    lines.push_back(csv.substr(at, end + 1 - at));
    at = end + 1;
  }
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::filesystem::remove(Path("Patient.DAT"));
    std::filesystem::remove(Path("Patient.IX"));
    std::filesystem::remove(Path("Patient.DIA"));
    MakeDatabases(dir_, {}, {});
    const off_t empty = SizeOf(Path("Patient.DAT"));
    const pid_t pid = StartTool(dir_, {"import", "patients", "calls.csv"});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t ended = 0;
    while (SizeOf(Path("Patient.DAT")) < empty + kAddedBeforeTheSignal * records::kPatientRecordLength &&
           std::chrono::steady_clock::now() < deadline && (ended = waitpid(pid, &status, WNOHANG)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(ended, 0) << "the import ended before the signal: " << ReadWholeFile(Path("err.txt"));
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = ReadWholeFile(Path("out.txt")), err = ReadWholeFile(Path("err.txt"));
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << out << err;

    std::smatch said;
    const std::regex stopped(
        "velmora-db: stopped by (SIGINT \\(Ctrl-C\\)|SIGTERM|SIGHUP): line ([0-9]+) of calls\\.csv ends the last row "
        "added, and no row after it was added; to go on, import a file of its header row and the lines after line "
        "([0-9]+)\n");
    ASSERT_TRUE(std::regex_match(err, said, stopped)) << err;
    EXPECT_EQ(said[1], sig == SIGINT ? "SIGINT (Ctrl-C)" : sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    EXPECT_EQ(said[2], said[3]);
    const int last_line = std::stoi(said[2]);
    ASSERT_EQ(last_line % 2, 1) << "a row ends on an odd line";
    const int added = (last_line - 1) / 2;
    EXPECT_GE(added, kAddedBeforeTheSignal);
    EXPECT_LT(added, kRows);
    EXPECT_EQ(out, std::to_string(added) + " calls added, 0 rows skipped, the rest not read\n");

    ToolRun check = RunTool(dir_, {"check", "patients"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "Patient: clean, " + std::to_string(added) + " calls, " + std::to_string(2 * added) +
                             " index entries\n");

    if (sig != SIGINT) continue;
    std::string rest = lines[0];
    for (size_t line = static_cast<size_t>(last_line) + 1; line <= lines.size(); ++line) rest += lines[line - 1];
    WriteWholeFile(Path("rest.csv"), rest);
    const ToolRun on = RunTool(dir_, {"import", "patients", "rest.csv"});
    EXPECT_EQ(on.code, 0) << on.out << on.err;
    const ToolRun exported = RunTool(dir_, {"export", "patients"});
    std::multiset<std::string> names;
    const std::regex name("(?:^|\n)(Call[0-9]+),");
    const auto end = std::sregex_iterator();
    for (auto match = std::sregex_iterator(exported.out.begin(), exported.out.end(), name); match != end; ++match)
      names.insert((*match)[1]);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), static_cast<size_t>(kRows));
    EXPECT_EQ(names.size(), static_cast<size_t>(kRows)) << "every call once";
  }
}

}  // namespace
}  // namespace velmora::db
