/*
 * Gives records tests a known starting state and readable results. The fixture layers a fixed
 * clock and both open databases on the store fixture, and its teardown undoes them before handing
 * back to that fixture. Snapshots reduce a file set to values that tests can compare and print,
 * and a forked child stands in for a second program, steered through two pipes.
 */
#include "records/testing_records.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/clock.h"
#include "platform/faults.h"

namespace velmora::records::testing {

void DatabasesTest::SetUp() {
  StoreTest::SetUp();
  platform::UseFakeClock({1995, 3, 14, 2}, {9, 30, 15, 0});
  std::ostringstream ignored;
  ConsoleOutput = &ignored;
  ASSERT_TRUE(OpenPatientFiles().opened);
  ASSERT_TRUE(OpenPharmacyFiles().opened);
  ConsoleOutput = &std::cout;
}

void DatabasesTest::TearDown() {
  // Faults go first, so that one a test left armed can't disturb the closes below. The null checks
  // matter because a failed ASSERT leaves SetUp early and TearDown still runs.
  platform::ClearFaults();
  if (PatientFiles != nullptr) ClosePatientFiles();
  if (PharmacyFiles != nullptr) ClosePharmacyFiles();
  PatientFiles = nullptr;
  PharmacyFiles = nullptr;
  ConsoleOutput = &std::cout;
  ConsoleInput = &std::cin;
  platform::UseRealClock();
  StoreTest::TearDown();
}

PatientRecord Patient(const std::string& last_name, const std::string& call_date, const std::string& rx1) {
  PatientRecord r{};
  r.LastName.Set(last_name);
  r.FirstName.Set("Ann");
  r.CallDate.Set(call_date);
  r.CallTime = 3600;
  r.Rx1[0].Set(rx1);
  r.PharmacyName.Set("Main Street Drug");
  return r;
}

PharmacyRecord Pharmacy(const std::string& name, const std::string& phone, const std::string& address) {
  PharmacyRecord r{};
  r.Name.Set(name);
  r.Phone.Set(phone);
  r.Address.Set(address);
  r.City.Set("Springfield");
  return r;
}

Contents ContentsOf(FileSet fs) {
  store::testing::Snapshot s = store::testing::TakeSnapshot(fs);
  return {s.records, s.entries};
}

// Index numbers print from 1, so entries[0] appears as "index 1:". Record bytes are left out: two
// Contents that differ only in bytes give the same text.
std::string Describe(const Contents& c) {
  std::ostringstream out;
  out << c.records.size() << " records:";
  for (const auto& [n, bytes] : c.records) out << ' ' << n;
  for (size_t k = 0; k < c.entries.size(); ++k) {
    out << "\nindex " << k + 1 << ':';
    for (const auto& [key, n] : c.entries[k]) out << " [" << key << "]=" << n;
  }
  return out.str();
}

// The child answers 'y' or 'n' through `ready`, then blocks on `release`. The constructor waits
// for that answer, so holding_ is settled when it returns.
OtherProcessHolding::OtherProcessHolding(const char* name) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return;
  child_ = fork();
  if (child_ == 0) {
    close(ready[0]);
    // While the child kept its own copy of this write end, its read below could not see end of
    // file.
    close(release[1]);
    store::FileSet other = nullptr;
    const char answer = store::OpenFileSet(other, name, {.save_mode = true}).ok() ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    char done;
    (void)!read(release[0], &done, 1);  // until the parent closes its end
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // test process.
    _exit(0);
  }
  // With the parent's copy closed, a child that dies before answering makes the read return 0
  // instead of blocking, and holding_ stays false.
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char answer = 0;
  holding_ = child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

OtherProcessHolding::~OtherProcessHolding() {
  // Closing comes before waiting: the child exits on this end of file, so waitpid first would
  // block forever.
  if (release_ >= 0) close(release_);
  if (child_ > 0) waitpid(child_, nullptr, 0);
}

std::map<std::string, std::string> DirectoryFiles() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_directory() ? "(directory)" : store::testing::ReadWholeFile(name);
  }
  return files;
}

}  // namespace velmora::records::testing
