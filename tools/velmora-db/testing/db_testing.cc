/*
 * Support for tests of the velmora-db tool: runs the program as a child process, takes digests of
 * folders, makes random records and builds or reads back databases. DatabaseTest gives a test its
 * own temporary folder and a fake clock and undoes both afterwards. MakeDatabases and Held change
 * the process's current directory, which is why SetUp records home_ for the way back. Held returns
 * records in the form of SignificantBytes and sorted, so databases compare by content and not by
 * the slots the records sit in.
 */
#include "tools/velmora-db/testing/db_testing.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "platform/clock.h"
#include "store/filesets.h"
#include "store/testing/store_fixture.h"
#include "tools/velmora-db/manifest.h"

namespace velmora::db::testing {
namespace {

using store::testing::ReadWholeFile;

// Draws again until a byte is allowed. Except with kAny, 1 to 0x1F and 0x7F are rejected, 32 of
// 256 values; 0 and everything from 0x80 up can occur.
char RandomByte(std::mt19937& rng, TextBytes bytes) {
  for (;;) {
    const auto byte = static_cast<unsigned char>(rng() % 256);
    if (bytes == TextBytes::kAny || byte == 0 || (byte >= 0x20 && byte != 0x7F)) return static_cast<char>(byte);
  }
}

template <size_t Max>
void RandomText(std::mt19937& rng, records::RecordString<Max>& field, TextBytes bytes, bool plain = false) {
  std::string text;
  // Max + 1 outcomes, so both an empty field and a completely full one turn up.
  const size_t length = rng() % (Max + 1);
  for (size_t i = 0; i < length; ++i) {
    text += plain ? static_cast<char>('A' + rng() % 26) : RandomByte(rng, bytes);
  }
  field.Set(text);
}

template <size_t Lines, size_t Max>
void RandomLines(std::mt19937& rng, records::RecordString<Max> (&lines)[Lines], TextBytes bytes) {
  // For a field of four lines this is 0 to 4. Lines from there on stay as the caller left them,
  // which for the records made here is empty.
  const size_t used = rng() % (Lines + 1);
  for (size_t i = 0; i < used; ++i) {
    if (rng() % 4 == 0) continue;  // an empty line between others
    RandomText(rng, lines[i], bytes);
  }
}

std::string RandomDate(std::mt19937& rng) {
  if (rng() % 5 == 0) return "";
  char date[16];
  // Days stop at 28, so each date exists in whatever month and year is drawn.
  std::snprintf(date, sizeof date, "%02u/%02u/%02u", static_cast<unsigned>(1 + rng() % 12),
                static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(rng() % 100));
  return date;
}

std::string Capture(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  unlink(path.c_str());
  return text;
}

}  // namespace

// Sends the tool's output to files rather than pipes, so the parent can wait for the end first and
// read afterwards; a full pipe would block the child while nobody reads.
ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args) {
  char out_name[] = "/tmp/velmora-db-out-XXXXXX";
  char err_name[] = "/tmp/velmora-db-err-XXXXXX";
  const int out = mkstemp(out_name), err = mkstemp(err_name);
  ToolRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    // A tool that reads standard input meets its end at once instead of waiting for the terminal.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // _exit leaves without running the exit handlers or flushing the buffers that the fork copied
    // from the test process. 126 means the folder could not be entered, 127 that the program could
    // not be started.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // execv takes pointers to non-const characters and a null pointer as the end of the list. The
    // strings belong to args, which outlives the call.
    std::vector<char*> argv{const_cast<char*>("velmora-db")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VELMORA_DB_PATH, argv.data());
    _exit(127);
  }
  close(out);
  close(err);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit status lies between 0 and 255, so -1 marks a child that did not exit by itself, such
  // as one ended by a signal.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Capture(out_name);
  run.err = Capture(err_name);
  return run;
}

// Paths are kept relative to dir, so a folder and its copy elsewhere give equal maps.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(entry.path(), dir).string();
    std::string digest = "<folder>", reason;
    if (entry.is_regular_file()) Sha256OfFile(entry.path().string(), digest, reason);
    files[relative] = digest;
  }
  return files;
}

records::PatientRecord RandomCall(std::mt19937& rng, TextBytes bytes) {
  records::PatientRecord r{};
  // Names mostly of letters, so that calls share keys now and then.
  RandomText(rng, r.LastName, bytes, rng() % 3 != 0);
  RandomText(rng, r.FirstName, bytes);
  RandomText(rng, r.MiddleInitial, bytes);
  RandomText(rng, r.Address, bytes);
  RandomText(rng, r.City, bytes);
  RandomText(rng, r.State, bytes);
  RandomText(rng, r.Zip, bytes);
  RandomText(rng, r.HomePhone, bytes);
  RandomText(rng, r.WorkPhone, bytes);
  r.CallDate.Set(RandomDate(rng));
  // 0 to 86399, always a valid time of day, so it never causes a warning on export.
  r.CallTime = static_cast<int32_t>(rng() % 86400);
  RandomLines(rng, r.Comments, bytes);
  RandomLines(rng, r.Rx1, bytes);
  RandomLines(rng, r.Rx2, bytes);
  RandomLines(rng, r.Rx3, bytes);
  RandomText(rng, r.PharmacyName, bytes);
  RandomText(rng, r.PharmacyAddress, bytes);
  RandomText(rng, r.PharmacyCity, bytes);
  RandomText(rng, r.PharmacyState, bytes);
  RandomText(rng, r.PharmacyZip, bytes);
  RandomText(rng, r.PharmacyPhone, bytes);
  RandomLines(rng, r.PharmacyComments, bytes);
  return r;
}

records::PharmacyRecord RandomPharmacy(std::mt19937& rng, TextBytes bytes) {
  records::PharmacyRecord r{};
  RandomText(rng, r.Name, bytes, rng() % 2 == 0);
  RandomText(rng, r.Address, bytes);
  RandomText(rng, r.City, bytes);
  RandomText(rng, r.State, bytes);
  RandomText(rng, r.Zip, bytes);
  RandomText(rng, r.Phone, bytes);
  return r;
}

void DatabaseTest::SetUp() {
  dir_ = store::testing::MakeTempDir();
  ASSERT_FALSE(dir_.empty());
  char buffer[4096];
  home_ = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
  platform::UseFakeClock({2026, 12, 20, 0}, {9, 30, 0, 0});
}

void DatabaseTest::TearDown() {
  platform::UseRealClock();
  // Leaves the temporary folder before it is removed, so the process does not stand in a directory
  // that is gone.
  EXPECT_EQ(chdir(home_.c_str()), 0);
  store::testing::RemoveTree(dir_);
}

void DatabaseTest::MakeDatabases(const std::string& dir, const std::vector<records::PatientRecord>& calls,
                                 const std::vector<records::PharmacyRecord>& pharmacies) {
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::ostringstream made;  // "Creating ... Data Files"
  records::ConsoleOutput = &made;
  {
    // The inner braces end the session while dir is still the current directory.
    StoreSession session;
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(records::OpenPatientFiles().opened);
    ASSERT_TRUE(records::OpenPharmacyFiles().opened);
    for (const auto& call : calls) ASSERT_TRUE(records::AddPatient(call)) << store::StoreError;
    for (const auto& pharmacy : pharmacies) ASSERT_TRUE(records::AddPharmacy(pharmacy)) << store::StoreError;
    ASSERT_TRUE(records::ClosePatientFiles());
    ASSERT_TRUE(records::ClosePharmacyFiles());
  }
  records::ConsoleOutput = &std::cout;
  ASSERT_EQ(chdir(home_.c_str()), 0);
}

std::vector<std::string> DatabaseTest::Held(const std::string& dir, const DatabaseInfo& db) {
  std::vector<std::string> held;
  EXPECT_EQ(chdir(dir.c_str()), 0);
  {
    StoreSession session;
    store::FileSet fs = nullptr;
    std::string message;
    EXPECT_EQ(OpenForReading(db, db.file_name, fs, message), OpenOutcome::kOpen) << message;
    // EXPECT_EQ does not leave the function, so a failed open arrives here, yields an empty list
    // and still goes back to home_.
    if (fs != nullptr) {
      std::string record(db.layout.record_length, '\0');
      // Record numbers start at 1, so the last one equals the slot count.
      for (store::RecordNumber n = 1; n <= store::SlotCount(fs); ++n) {
        store::GetRecord(fs, n, record.data());
        // StoreOk reports on the latest store call, so it is read right after GetRecord. Slots not
        // in use are left out.
        if (store::StoreOk && store::SlotInUse(record.data()))
          held.push_back(SignificantBytes(db.layout, record));
      }
      store::CloseFileSet(fs);
    }
  }
  EXPECT_EQ(chdir(home_.c_str()), 0);
  std::sort(held.begin(), held.end());
  return held;
}

}  // namespace velmora::db::testing
