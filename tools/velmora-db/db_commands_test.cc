// velmora-db's commands on the practice's databases, run as the separate program they
// are: export and import give back every record, hostile CSV is told clearly and
// changes nothing it should not, check finds records and keys that disagree, rebuild
// mends them, and every command refuses while another process has a database open.
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "platform/faults.h"
#include "records/records.h"
#include "store/filesets.h"
#include "store/testing/store_fixture.h"
#include "tools/velmora-db/commands.h"
#include "tools/velmora-db/csv.h"
#include "tools/velmora-db/file_moves.h"
#include "tools/velmora-db/testing/db_testing.h"
#include "tools/velmora-db/testing/exec_child.h"

namespace velmora::db {
namespace {

using store::testing::ReadWholeFile;
using store::testing::WriteWholeFile;
using testing::CallLine;
using testing::kCallHeader;
using testing::RandomCall;
using testing::RandomPharmacy;
using testing::RunTool;
using testing::Snapshot;
using testing::ToolRun;
using testing::TextBytes;

class DbCommandsTest : public testing::DatabaseTest {};

TEST_F(DbCommandsTest, ExportThenImportIntoEmptyDatabasesGivesTheSameRecords) {
  std::mt19937 rng(1020);
  std::vector<records::PatientRecord> calls;
  std::vector<records::PharmacyRecord> pharmacies;
  for (int i = 0; i < 300; ++i) calls.push_back(RandomCall(rng, testing::TextBytes::kImportable));
  for (int i = 0; i < 40; ++i) pharmacies.push_back(RandomPharmacy(rng, testing::TextBytes::kImportable));
  MakeDatabases(dir_, calls, pharmacies);

  ToolRun run = RunTool(dir_, {"export", "patients", "calls.csv"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "exported 300 calls to calls.csv\n");
  // Random text begins with = + - or @ now and then: told, and nothing else.
  EXPECT_EQ(run.err.find("velmora-db: "), 0u) << run.err;
  EXPECT_NE(run.err.find(" rows have a field that begins with =, +, - or @"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  run = RunTool(dir_, {"export", "pharmacies", "pharmacies.csv"});
  EXPECT_EQ(run.code, 0) << run.err;
  struct stat st;
  ASSERT_EQ(stat(Path("calls.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string exported = ReadWholeFile(Path("calls.csv"));
  EXPECT_EQ(exported.substr(0, kCallHeader.size()), kCallHeader);
  run = RunTool(dir_, {"export", "patients"});
  EXPECT_EQ(run.out, exported);
  EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), "exported 300 calls\n");
  EXPECT_EQ(RunTool(dir_, {"export", "patients", "calls.csv"}).code, 2);  // never over a file
  EXPECT_EQ(ReadWholeFile(Path("calls.csv")), exported);

  // Into a folder with no databases yet: the import makes them as Velmora would.
  const std::string copy = Path("copy");
  ASSERT_EQ(mkdir(copy.c_str(), 0700), 0);
  run = RunTool(copy, {"-C", copy, "import", "patients", Path("calls.csv")});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "Creating Patient Data Files \n300 calls added, 0 rows skipped\n");
  run = RunTool(dir_, {"-C", "copy", "import", "pharmacies", "../pharmacies.csv"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(Held(copy, Patients()), Held(dir_, Patients()));
  EXPECT_EQ(Held(copy, Pharmacies()), Held(dir_, Pharmacies()));
  EXPECT_EQ(Held(copy, Patients()).size(), 300u);
  run = RunTool(copy, {"check", "all"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, "Patient: clean, 300 calls, 600 index entries\nPharm: clean, 40 pharmacies, 40 index entries\n");
  // And the copy exports byte for byte as the original did.
  EXPECT_EQ(RunTool(copy, {"export", "patients"}).out, exported);

  // The spreadsheet-safe form: no field a spreadsheet would run, and every record back
  // as it was through an import of the same form.
  for (const DatabaseInfo* db : AllDatabases()) {
    const std::string safe = std::string(db->word) + "-safe.csv";
    run = RunTool(dir_, {"export", "--spreadsheet-safe", db->word, safe});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::istringstream in(ReadWholeFile(Path(safe)));
    CsvReader reader(in);
    int rows = 0;
    for (CsvRow row; reader.Next(row); ++rows)
      for (const std::string& field : row.fields) EXPECT_FALSE(BeginsLikeFormula(field)) << field;
    EXPECT_EQ(rows, db == &Patients() ? 301 : 41);
    const std::string back = Path(std::string("safe-") + db->word);
    ASSERT_EQ(mkdir(back.c_str(), 0700), 0);
    run = RunTool(back, {"import", "--spreadsheet-safe", db->word, Path(safe)});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(Held(back, *db), Held(dir_, *db));
  }
}

// Fields a spreadsheet would take for formulas: counted and named on export, written
// inert in the spreadsheet-safe form, and taken back exactly.
TEST_F(DbCommandsTest, FormulaLikeFieldsAreToldAndTheSpreadsheetSafeFormGivesThemBack) {
  WriteWholeFile(Path("in.csv"), kCallHeader + CallLine("=1+2", "@SUM(A1:A9)") + CallLine("Plain") +
                                     CallLine("'quoted", "-2+3") + CallLine("+cmd|' /C calc'"));
  ASSERT_EQ(RunTool(dir_, {"import", "patients", "in.csv"}).code, 0);
  ToolRun run = RunTool(dir_, {"export", "patients", "out.csv"});
  EXPECT_EQ(run.code, 0);
  // In name order: 'QUOTED, +CMD..., =1+2, PLAIN, after the header in row 1.
  EXPECT_EQ(run.err,
            "velmora-db: 3 rows have a field that begins with =, +, - or @, which a spreadsheet would take for a "
            "formula and run: row 2 (FirstName), row 3 (LastName), row 4 (LastName, FirstName) (the header is row 1); "
            "for a file to open in a spreadsheet, export with: velmora-db export --spreadsheet-safe patients FILE\n");
  run = RunTool(dir_, {"export", "--spreadsheet-safe", "patients", "safe.csv"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  const std::string safe = ReadWholeFile(Path("safe.csv"));
  EXPECT_NE(safe.find("\r\n'+cmd|' /C calc',Ann,"), std::string::npos) << safe;
  EXPECT_NE(safe.find("\r\n'=1+2,'@SUM(A1:A9),"), std::string::npos) << safe;
  EXPECT_NE(safe.find("\r\n''quoted,'-2+3,"), std::string::npos) << safe;
  ASSERT_EQ(mkdir(Path("back").c_str(), 0700), 0);
  run = RunTool(Path("back"), {"import", "patients", "--spreadsheet-safe", Path("safe.csv")});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(Held(Path("back"), Patients()), Held(dir_, Patients()));
  EXPECT_EQ(RunTool(dir_, {"export", "--formulas", "patients"}).code, 2);
}

// A record that already holds control codes (typed before they were refused) is named,
// and its text goes out as glyphs: no control byte reaches the file.
TEST_F(DbCommandsTest, ExportNamesRecordsHoldingControlCodesAndWritesNoControlByte) {
  records::PatientRecord call{};
  call.LastName.Set("EVIL");
  call.FirstName.Set("\x1b[2J\x1b]0;owned\x07");
  call.CallDate.Set("01/02/26");
  MakeDatabases(dir_, {call}, {});
  const ToolRun run = RunTool(dir_, {"export", "patients", "out.csv"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "velmora-db: record 1: FirstName: holds U+2190, the screen glyph of the control code 27, which a record "
            "may not hold; an import refuses it\n");
  const std::string csv = ReadWholeFile(Path("out.csv"));
  for (char c : csv) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n') << int(c);
  EXPECT_NE(csv.find("EVIL,\xE2\x86\x90[2J\xE2\x86\x90]0;owned\xE2\x80\xA2,"), std::string::npos) << csv;
}

TEST_F(DbCommandsTest, HostileCsvIsToldClearlyAndAddsNothingItShouldNot) {
  MakeDatabases(dir_, {}, {});
  ASSERT_EQ(RunTool(dir_, {"import", "patients", "/dev/null"}).code, 2);
  std::mt19937 rng(7);
  std::string garbage;
  for (int i = 0; i < 10000; ++i) garbage += static_cast<char>(rng() % 256);
  struct Case {
    const char* name;
    std::string csv;
    int code;
    std::string message;  // a line of the output
    size_t added;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 2, "velmora-db: in.csv is empty: it has no header row; nothing was imported", 0},
      {"header only", kCallHeader, 0, "in.csv holds no rows after its header: nothing to add", 0},
      {"unknown column", "LastName,Fax\r\nSmith,1\r\n", 2,
       "velmora-db: in.csv: line 1: the column \"Fax\" is not a field of a call; nothing was imported", 0},
      {"binary garbage", garbage, 2, "nothing was imported", 0},
      {"NUL in the header", std::string("Last\0Name", 9) + kCallHeader.substr(8), 2, "nothing was imported", 0},
      {"unbalanced quote", kCallHeader + CallLine("Good") + "\"Open,Ann\r\nLost,Ann\r\n", 2,
       "velmora-db: in.csv: line 4: a field has a quote opened on line 4 that is never closed, so no row after it "
       "can be read; nothing was imported",
       0},
      {"NUL bytes in a field", kCallHeader + CallLine("Good") + CallLine("Bad", std::string("A\0n", 3)), 1,
       "line 4: FirstName: holds a NUL byte", 1},
      {"1 MB field", kCallHeader + CallLine(std::string(1 << 20, 'X')) + CallLine("Good"), 1,
       "line 2: LastName: is longer than 65536 bytes", 1},
      {"invalid UTF-8", kCallHeader + CallLine("Bad", "\xC3\x28") + CallLine("Good"), 1,
       "line 2: FirstName: is not valid UTF-8 (byte 0xC3 at byte 1)", 1},
      {"a wrong number of columns", kCallHeader + "Smith,Ann\r\n" + CallLine("Good"), 1,
       "line 2: has 2 fields where the header has 22", 1},
      // An escape sequence written with the glyphs of its control codes would reach the
      // printer as a live one.
      {"a control code as its screen glyph", kCallHeader + CallLine("Evil", "\xE2\x86\x90[2J") + CallLine("Good"), 1,
       "line 2: FirstName: holds U+2190, the screen glyph of the control code 27, which a record may not hold", 1},
      {"a bidi override", kCallHeader + CallLine("A\xE2\x80\xAE" "B") + CallLine("Good"), 1,
       "line 2: LastName: holds U+202E (\"\\xE2\\x80\\xAE\"), which CP437 lacks", 1},
      {"a C1 control", kCallHeader + CallLine("Good") + CallLine("A\xC2\x9B" "B"), 1,
       "line 4: LastName: holds U+009B (\"\\xC2\\x9B\"), which CP437 lacks", 1},
      {"every row skipped", kCallHeader + CallLine(std::string(32, 'A')) + CallLine("\xE2\x80\xA2"), 2,
       "0 calls added, 2 rows skipped", 0},
  };
  size_t held = 0;
  for (const Case& c : cases) {
    WriteWholeFile(Path("in.csv"), c.csv);
    const auto before = Snapshot(dir_);
    const ToolRun run = RunTool(dir_, {"import", "patients", "in.csv"});
    EXPECT_EQ(run.code, c.code) << c.name;
    EXPECT_NE((run.out + run.err).find(c.message + "\n"), std::string::npos) << c.name << ":\n" << run.out << run.err;
    // Nothing of the file reaches the terminal as it is but printable ASCII.
    for (char ch : run.out + run.err)
      EXPECT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\n') << c.name << ": byte " << int(static_cast<unsigned char>(ch));
    if (c.added == 0) {
      EXPECT_EQ(Snapshot(dir_), before) << c.name;
    }
    held += c.added;
    EXPECT_EQ(Held(dir_, Patients()).size(), held) << c.name;
  }
  const ToolRun check = RunTool(dir_, {"check", "patients"});
  EXPECT_EQ(check.code, 0) << check.out;
}

// Damage of the kind the store's own check cannot see: the files are sound, but the
// records and the keys disagree.
TEST_F(DbCommandsTest, CheckFindsRecordsAndKeysThatDisagreeAndRebuildMendsThem) {
  std::mt19937 rng(3);
  std::vector<records::PatientRecord> calls;
  for (const char* name : {"Adams", "Baker", "Clark", "Davis", "Evans"}) {
    calls.push_back(RandomCall(rng, testing::TextBytes::kImportable));
    calls.back().LastName.Set(name);
    calls.back().CallDate.Set("12/0" + std::to_string(calls.size()) + "/26");
  }
  MakeDatabases(dir_, calls, {});
  EXPECT_EQ(RunTool(dir_, {"check", "patients"}).code, 0);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  {
    StoreSession session;
    store::FileSet fs = nullptr;
    store::OpenFileSet(fs, "Patient", {.save_mode = true});
    ASSERT_TRUE(store::StoreOk);
    store::DeleteKey(fs, 1, 2, records::PatientKey(calls[1], 1));  // Baker unreachable by name
    store::AddKey(fs, 2, 3, "01/01/99");                            // Clark under a second date
    store::AddKey(fs, 1, 9, "GHOST");                               // past the last slot
    store::DeleteRecord(fs, 4);                                     // Davis gone, its keys left
    ASSERT_TRUE(store::StoreOk);
    store::CloseFileSet(fs);
  }
  ASSERT_EQ(chdir(home_.c_str()), 0);
  ToolRun run = RunTool(dir_, {"check", "patients"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out,
            "Patient: record 2: its key \"BAKER          \" is missing from index 1\n"
            "Patient: index 2: entry \"01/01/99\" points to record 3, whose key is \"12/03/26\"\n"
            "Patient: index 1: entry \"DAVIS          \" points to free slot 4\n"
            "Patient: index 2: entry \"12/04/26\" points to free slot 4\n"
            "Patient: index 1: entry \"GHOST\" points to record 9, which the data file does not hold\n"
            "Patient: damaged, 5 problems found; repair it with: velmora-db rebuild patients\n");
  EXPECT_EQ(RunTool(dir_, {"check", "all"}).code, 1);
  run = RunTool(dir_, {"export", "patients", "calls.csv"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "velmora-db: index 1 leads to deleted slot 4; not exported\n"
            "velmora-db: index 1 leads to record 9, which cannot be read: status 10070 (fewer bytes read than asked "
            "(beyond the end of a file)); not exported\n");
  EXPECT_EQ(run.out,
            "exported 3 calls to calls.csv (the database counts 4 records; check it with velmora-db check patients); "
            "2 records were not exported as stored (see above)\n");
  std::filesystem::remove(Path("calls.csv"));

  run = RunTool(dir_, {"rebuild", "patients"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "rebuilt the patient database\nPatient: clean, 4 calls, 8 index entries\n");
  EXPECT_EQ(run.err, "");  // no progress bar where the output is no terminal
  calls.erase(calls.begin() + 3);
  std::vector<std::string> expected;
  for (const auto& call : calls)
    expected.push_back(SignificantBytes(PatientLayout(), std::string(reinterpret_cast<const char*>(&call), sizeof call)));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Held(dir_, Patients()), expected);
  EXPECT_EQ(store::testing::FileLength(Path("Patient.SAV")), -1);
}

// What a rebuild leaves is told: a save file without its data file is a rebuild not
// finished, which every command but the rebuild refuses, changing nothing; a save file
// beside a database is named by check, and the rebuild keeps that database in a folder.
TEST_F(DbCommandsTest, ASaveFileLeftByARebuildIsToldAndNothingOfTheDatabaseIsLost) {
  std::mt19937 rng(8);
  MakeDatabases(dir_, {RandomCall(rng, TextBytes::kImportable), RandomCall(rng, TextBytes::kImportable)},
                {RandomPharmacy(rng, TextBytes::kImportable)});
  const std::vector<std::string> calls = Held(dir_, Patients());
  WriteWholeFile(Path("calls.csv"), kCallHeader + CallLine("Newcall"));
  ASSERT_EQ(std::rename(Path("Patient.DAT").c_str(), Path("Patient.SAV").c_str()), 0);
  const auto unfinished = Snapshot(dir_);
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"check", "patients"}, {"export", "patients"}, {"import", "patients", "calls.csv"}, {"backup", "bk"}}) {
    const ToolRun run = RunTool(dir_, command);
    const std::string said = run.out + run.err;
    EXPECT_EQ(run.code, command[0] == "check" ? 1 : 2) << said;
    EXPECT_NE(said.find("rebuild was not finished"), std::string::npos) << command[0] << ": " << said;
    EXPECT_NE(said.find("velmora-db rebuild patients"), std::string::npos) << command[0] << ": " << said;
    EXPECT_EQ(Snapshot(dir_), unfinished) << command[0];
  }
  ToolRun run = RunTool(dir_, {"rebuild", "patients"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "started from Patient.SAV, left by a rebuild that did not finish\n"
                     "rebuilt the patient database\nPatient: clean, 2 calls, 4 index entries\n");
  EXPECT_EQ(Held(dir_, Patients()), calls);

  // An old save file beside the database, used since: check names it, the rebuild
  // starts from it and keeps the database where export still reads it.
  std::filesystem::copy_file(Path("Patient.DAT"), Path("Patient.SAV"));
  ASSERT_EQ(RunTool(dir_, {"import", "patients", "calls.csv"}).code, 0);
  run = RunTool(dir_, {"check", "patients"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("Patient: Patient.SAV: the save file of an earlier rebuild lies beside this database"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Patient: clean, 3 calls"), std::string::npos) << run.out;
  run = RunTool(dir_, {"rebuild", "patients"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("kept Patient.DAT, with its index and journal, in Patient-kept-1/"), std::string::npos)
      << run.out;
  EXPECT_EQ(Held(dir_, Patients()), calls);
  run = RunTool(dir_, {"-C", "Patient-kept-1", "export", "patients"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Newcall"), std::string::npos);
}

// A data file padded past its slots (a backup padded to pass as another) is damaged for
// check, and the rebuild makes no call of the zeros.
TEST_F(DbCommandsTest, ZerosPastTheSlotsAreToldAndBecomeNoCalls) {
  std::mt19937 rng(9);
  MakeDatabases(dir_, {RandomCall(rng), RandomCall(rng), RandomCall(rng)}, {});
  const std::vector<std::string> calls = Held(dir_, Patients());
  WriteWholeFile(Path("Patient.DAT"), ReadWholeFile(Path("Patient.DAT")) + std::string(10 * 742, '\0'));
  ToolRun run = RunTool(dir_, {"check", "patients"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("Patient: data file: 10388 bytes, 7420 more than the 2968 of the 3 slots its header counts"),
            std::string::npos)
      << run.out;
  run = RunTool(dir_, {"rebuild", "patients"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Patient.DAT: 10 slots past the 3 its header counts hold no record: left out"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Held(dir_, Patients()), calls);
}

TEST_F(DbCommandsTest, EveryCommandRefusesWhileAnotherProcessHasTheDatabasesOpen) {
  std::mt19937 rng(5);
  MakeDatabases(dir_, {RandomCall(rng), RandomCall(rng)}, {RandomPharmacy(rng)});
  ASSERT_EQ(RunTool(dir_, {"backup", "bk"}).code, 0);
  WriteWholeFile(Path("calls.csv"), kCallHeader + CallLine("New"));
  WriteWholeFile(Path("pharmacies.csv"), "Name,Address,City,State,Zip,Phone\r\nNew,,,,,\r\n");
  testing::ExecChild velmora(dir_);  // holding both databases open in save mode, as Velmora does
  ASSERT_EQ(velmora.Ask("init"), testing::ProgramInitReply());
  ASSERT_EQ(velmora.Ask("open Patient save"), "ok 1");
  ASSERT_EQ(velmora.Ask("open Pharm save"), "ok 2");
  const auto before = Snapshot(dir_);
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"check", "all"},
           {"check", "pharmacies"},
           {"export", "patients", "out.csv"},
           {"export", "pharmacies"},
           {"import", "patients", "calls.csv"},
           {"import", "pharmacies", "pharmacies.csv"},
           {"rebuild", "patients"},
           {"rebuild", "pharmacies"},
           {"recover", "all"},
           {"backup", "bk2"},
           {"restore", "--yes", "bk"},
       }) {
    const ToolRun run = RunTool(dir_, command);
    const std::string said = run.out + run.err;
    EXPECT_NE(run.code, 0) << command[0] << " " << command[1];
    EXPECT_NE(said.find("is in use by another process"), std::string::npos) << command[0] << ": " << said;
    EXPECT_EQ(Snapshot(dir_), before) << command[0] << " " << command[1];
  }
}

TEST_F(DbCommandsTest, HelpSaysWhatEachCommandDoesAndWhatItChanges) {
  const ToolRun all = RunTool(dir_, {"--help"});
  EXPECT_EQ(all.code, 0);
  for (const char* command : {"check", "export", "import", "recover", "rebuild", "backup", "restore", "exec", "dump"}) {
    EXPECT_NE(all.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    const ToolRun run = RunTool(dir_, {command, "--help"});
    EXPECT_EQ(run.code, 0) << command;
    EXPECT_EQ(run.out.find(std::string("usage: velmora-db ") + command), 0u) << run.out;
    EXPECT_NE(run.out.find("\nChanges "), std::string::npos) << run.out;
    EXPECT_EQ(RunTool(dir_, {"help", command}).out, run.out);
  }
  EXPECT_EQ(RunTool(dir_, {"check", "all"}).code, 2);  // no databases here
  EXPECT_TRUE(Snapshot(dir_).empty());
}

// Other tests run the tool without a terminal and expect no bar; this one gives it a
// pseudo-terminal and looks at the raw bytes that reach the screen.
TEST_F(DbCommandsTest, LongRunsDrawAProgressBarOnATerminal) {
  MakeDatabases(dir_, {}, {});
  std::string csv = kCallHeader;
  for (int i = 0; i < 300; ++i) csv += CallLine("Call" + std::to_string(i));
  WriteWholeFile(Path("calls.csv"), csv);
  int terminal = -1;
  // The child's three standard streams are all this terminal, so isatty succeeds and the rows of
  // text and the bar arrive mixed, as a user would see them.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit ends the forked copy without running the test program's exit handlers. Codes 126 and
    // 127 tell a failed chdir from a failed exec.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    execl(VELMORA_DB_PATH, "velmora-db", "import", "patients", "calls.csv", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  // Reads to the end before waiting, because a child that fills the terminal's buffer would block.
  // On Linux the end arrives as an error once the child has closed its side, so the loop stops at
  // 0 and below alike.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(got));
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The carriage return draws over the earlier bar, and the escape sequence erases what a longer
  // line left behind.
  EXPECT_NE(screen.find("\rimporting calls [##############################] 100%  300/300\x1b[K"), std::string::npos)
      << screen;
  // The bar must be erased before the summary is printed in its place.
  EXPECT_NE(screen.find("\r\x1b[K300 calls added, 0 rows skipped"), std::string::npos) << screen;
}

// VELMORA_LONG_TESTS set: 100,000 calls, the figure the practice wants to hear about.
TEST_F(DbCommandsTest, AnImportOfManyCallsWorks) {
  const int rows = std::getenv("VELMORA_LONG_TESTS") != nullptr ? 100000 : 2000;
  MakeDatabases(dir_, {}, {});
  std::mt19937 rng(100000);
  std::ostringstream csv;
  csv << kCallHeader;
  for (int i = 0; i < rows; ++i) {
    std::vector<std::string> fields;
    std::vector<std::string> warnings;
    const records::PatientRecord call = RandomCall(rng, testing::TextBytes::kImportable);
    WriteCsvRow(csv, RecordToRow(PatientLayout(), std::string(reinterpret_cast<const char*>(&call), sizeof call), warnings));
  }
  WriteWholeFile(Path("calls.csv"), csv.str());
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = RunTool(dir_, {"import", "patients", "calls.csv"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, std::to_string(rows) + " calls added, 0 rows skipped\n");
  std::printf("imported %d calls (%zu bytes of CSV) in %.2f s\n", rows, csv.str().size(), seconds);
  const ToolRun check = RunTool(dir_, {"check", "patients"});
  EXPECT_EQ(check.code, 0) << check.out;
}

// A fork of this process in `dir`, its standard output and error into out.txt and
// err.txt there, that runs `body` and ends with what it returns. Its wait status.
int RunForked(const std::string& dir, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(126);
    const int code = body();
    std::cout.flush();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int signal_at_export = 0;
void SignalAtExport(const char* step) {
  if (std::strcmp(step, "export begun") == 0) raise(signal_at_export);
}

std::vector<std::string> TemporaryExports(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".velmora-export-", 0) == 0) found.push_back(entry.path().filename());
  return found;
}

// Ctrl-C, SIGTERM and SIGHUP in the middle of an export leave no hidden copy of the
// records; the one a SIGKILL leaves is named by check and removed by the next export.
TEST_F(DbCommandsTest, AnExportStoppedMidwayLeavesNoHalfWrittenCopy) {
  records::PatientRecord call{};
  call.LastName.Set("Adams");
  MakeDatabases(dir_, {call, call}, {});
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    const int status = RunForked(dir_, [sig] {
      signal_at_export = sig;
      SetStepHook(&SignalAtExport);
      return RunExport(Patients(), "out.csv", false);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;  // ended by the signal, as it was sent
    EXPECT_EQ(KindOf(Path("out.csv")), PathKind::kMissing) << sig;
    EXPECT_EQ(TemporaryExports(dir_).size(), sig == SIGKILL ? 1u : 0u) << sig;
  }
  std::filesystem::remove(Path("out.txt"));
  std::filesystem::remove(Path("err.txt"));
  const std::string leftover = TemporaryExports(dir_).at(0);
  ToolRun run = RunTool(dir_, {"check", "patients"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "velmora-db: " + leftover + " is a half-written export left by an export that was stopped (a kill "
                     "or a power cut); it holds the practice's records: remove it, or let the next export into this "
                     "folder remove it\n");
  EXPECT_EQ(TemporaryExports(dir_).size(), 1u);  // check changes nothing
  // A running export's file is not taken for one left behind.
  const int held = open(Path(leftover).c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(RunTool(dir_, {"check", "patients"}).err, "");
  close(held);
  run = RunTool(dir_, {"export", "patients", "out.csv"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("velmora-db: removed " + leftover + ", a half-written export that an export stopped by a kill "
                         "or a power cut had left\n"),
            0u)
      << run.err;
  EXPECT_TRUE(TemporaryExports(dir_).empty());
  EXPECT_EQ(KindOf(Path("out.csv")), PathKind::kFile);
}

// A change cut off by a power cut leaves its journal; check and export say how to
// finish it, recover does, and a journal the disk lost is sent to the rebuild.
TEST_F(DbCommandsTest, RecoverUndoesAChangeThatWasInterruptedAndSaysWhenItCannot) {
  std::mt19937 rng(12);
  std::vector<records::PatientRecord> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(RandomCall(rng));
  MakeDatabases(dir_, calls, {});
  const std::vector<std::string> before = Held(dir_, Patients());
  const std::string work = Path("work");
  int interrupted = 0;
  for (int event = 1; event < 30; ++event) {
    std::filesystem::remove_all(work);
    std::filesystem::copy(dir_, work);
    RunForked(work, [&] {
      StoreSession session;
      if (!records::OpenPatientFiles().opened) return 3;
      platform::SetFaultPlan({.power_off_at_event = event});
      records::AddPatient(RandomCall(rng));
      return 0;
    });
    if (store::testing::FileLength(work + "/Patient.DIA") <= 1) continue;
    ++interrupted;
    const std::string advice = "a change to it was interrupted; undo it from the journal with: velmora-db recover "
                               "patients, then try again";
    ToolRun run = RunTool(work, {"check", "patients"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find(advice), std::string::npos) << run.out;
    run = RunTool(work, {"export", "patients"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(advice), std::string::npos) << run.err;
    run = RunTool(work, {"recover", "patients"});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out, "Patient: a change that was interrupted was undone from the journal\n"
                       "Patient: clean, 3 calls, 6 index entries\n");
    EXPECT_EQ(Held(work, Patients()), before) << "event " << event;
    run = RunTool(work, {"recover", "all"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Patient: no change was interrupted: its journal is clean\nPatient: clean, 3 calls, 6 index "
                       "entries\nPharm: no change was interrupted: its journal is clean\nPharm: clean, 0 pharmacies, 0 "
                       "index entries\n");
  }
  EXPECT_GT(interrupted, 0);

  // The journal's length kept, its blocks read back as zeros (a disk that failed).
  std::filesystem::remove_all(work);
  std::filesystem::copy(dir_, work);
  WriteWholeFile(work + "/Patient.DIA", std::string(2176, '\0'));
  ToolRun run = RunTool(work, {"recover", "patients"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "Patient: the patient database cannot be opened: status 10180 (the journal could not be "
                     "replayed); nothing was changed. Its journal cannot be read back (the disk lost it), so the "
                     "change cannot be undone from it: rebuild the database from its data file with: velmora-db "
                     "rebuild patients\n");
  run = RunTool(work, {"rebuild", "patients"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(Held(work, Patients()), before);
}

// The disk giving out under an import: every way it ends says how many calls were
// added, and the database then holds exactly those (after recover, where the undo of
// the failed row could not be made).
TEST_F(DbCommandsTest, AnImportCutOffByTheDiskSaysWhatItAdded) {
  MakeDatabases(dir_, {}, {});
  std::string csv = kCallHeader;
  for (int i = 0; i < 4; ++i) csv += CallLine("Call" + std::to_string(i));
  WriteWholeFile(Path("calls.csv"), csv);
  const std::string work = Path("work");
  int undo_failed = 0;
  for (int event = 1; event < 60; ++event) {
    std::filesystem::remove_all(work);
    std::filesystem::copy(dir_, work);
    RunForked(work, [&] {
      platform::SetFaultPlan({.power_off_at_event = event});
      return RunImport(Patients(), "calls.csv", false);
    });
    const std::string out = ReadWholeFile(work + "/out.txt"), err = ReadWholeFile(work + "/err.txt");
    if (out.find("4 calls added, 0 rows skipped\n") != std::string::npos) break;  // past the last write
    const size_t counted = out.find(" added, 0 rows skipped, the rest not read\n");
    if (counted == std::string::npos) {
      EXPECT_NE(err.find("nothing was imported"), std::string::npos) << "event " << event << ":\n" << out << err;
      continue;
    }
    const size_t added = std::stoul(out.substr(out.rfind('\n', counted) + 1));
    size_t may_be_added = 0;  // the row whose change could not be undone
    if (out.find("could not undo the change it began") != std::string::npos) {
      ++undo_failed;
      may_be_added = 1;
      const std::string line = out.substr(0, out.find(':'));
      EXPECT_EQ(err, "velmora-db: the patient database was left in the middle of a change; once the disk works again, "
                     "undo it from the journal with: velmora-db recover patients, then look for the call of " +
                         line + ", which may have been added\n");
      EXPECT_NE(RunTool(work, {"recover", "patients"}).code, 2);
    }
    EXPECT_EQ(RunTool(work, {"check", "patients"}).code, 0) << "event " << event;
    const size_t held = Held(work, Patients()).size();
    EXPECT_TRUE(held >= added && held <= added + may_be_added) << "event " << event << ": " << held << "\n" << out;
  }
  EXPECT_GT(undo_failed, 0);

  // A database that cannot be made at all: nothing to repair, and nothing left behind.
  const std::string fresh = Path("fresh");
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  WriteWholeFile(fresh + "/calls.csv", csv);
  RunForked(fresh, [] {
    platform::SetFaultPlan({.disk_full_after = 0});
    return RunImport(Patients(), "calls.csv", false);
  });
  EXPECT_EQ(ReadWholeFile(fresh + "/err.txt"),
            "velmora-db: the patient database (Patient) cannot be made: status 10075 (fewer bytes written than asked "
            "(disk full)); nothing was made and nothing imported: make room on the disk and check that the folder can "
            "be written, then import again\n");
  EXPECT_EQ(KindOf(fresh + "/Patient.DAT"), PathKind::kMissing);
}

}  // namespace
}  // namespace velmora::db
