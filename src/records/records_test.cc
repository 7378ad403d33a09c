/*
 * Exercises the records and their keys in memory, then the add, change, delete, step and search
 * operations on real file sets in the current directory. The flow is mostly the same: a builder
 * makes a record, an operation stores it, and ContentsOf, Entries or a snapshot of the directory's
 * bytes is compared with what was expected. The middle part repeats whole operations with a fault
 * injected at successive writes and commits, and the later part damages or holds a closed database
 * before opening it. The file sets, the console pointers, EndProgramWithLine, the clock and the
 * fault plan are shared by the whole process, so whatever a test changes there must be put back
 * before the next one relies on it.
 */
#include "records/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/faults.h"
#include "records/testing_records.h"
#include "store/integrity.h"

namespace velmora::records {
namespace {

using testing::Contents;
using testing::ContentsOf;
using testing::DatabasesTest;
using testing::DirectoryFiles;
using testing::Patient;
using testing::Pharmacy;
using store::testing::ReadWholeFile;

// The names of the files that differ from `before` (changed, added or gone).
std::string FilesChanged(const std::map<std::string, std::string>& before) {
  const auto now = DirectoryFiles();
  std::string changed;
  for (const auto& [name, bytes] : before)
    if (!now.contains(name) || now.at(name) != bytes) changed += name + " ";
  // The first loop walks the old names and so cannot see a file added since; this one finds those.
  // An empty result therefore means the same names with the same bytes.
  for (const auto& [name, bytes] : now)
    if (!before.contains(name)) changed += name + "(new) ";
  return changed;
}

TEST(RecordStringTest, CutsToItsWidthAndReadsADamagedLengthAsTheWidth) {
  RecordString<8> s{};
  // The ten characters are cut to the width of 8, which leaves "03/14/19".
  s.Set("03/14/1995");
  EXPECT_EQ(s.Get(), "03/14/19");
  s.Length = 200;  // a slot damaged on disk
  // View takes the smaller of Length and the width, min(200, 8) = 8, so a bad length byte cannot
  // make it read past Chars into the next field.
  EXPECT_EQ(s.View().size(), 8u);
}

TEST(TextHelpersTest, UpperFitAndStartsWith) {
  // The hex escape ends at the z because z is no hex digit; a letter from a to f there would be
  // taken into the escape.
  EXPECT_EQ(UpperText("smith-\x84z"), "SMITH-\x84Z");  // CP437 letters stay as they are
  EXPECT_EQ(FitText("Smith", 8), "Smith   ");
  EXPECT_EQ(FitText("Abercrombie-Fitch", 15), "Abercrombie-Fit");
  EXPECT_EQ(FitText("x", 0), "");
  struct Case {
    const char* text;
    const char* pattern;
    bool starts;
  };
  // The pairs cover a pattern longer than the text, an empty pattern, which matches even an empty
  // text, and "ones", which occurs inside "Jones" but not at its start.
  for (const Case& c : {Case{"Smithers", "smi", true}, Case{"Smi", "Smith", false}, Case{"anything", "", true},
                        Case{"", "", true}, Case{"", "a", false}, Case{"Jones", "ones", false}}) {
    EXPECT_EQ(StartsWithText(c.text, c.pattern), c.starts) << c.text << " / " << c.pattern;
  }
}

TEST(KeysTest, PatientAndPharmacyKeys) {
  EXPECT_EQ(PatientKey(Patient("smith"), 1), "SMITH          ");
  EXPECT_EQ(PatientKey(Patient("Smith"), 1), "SMITH          ");
  // Sixteen letters go in and fifteen come out, the width of the key as well as of the LastName
  // field.
  EXPECT_EQ(PatientKey(Patient("Vanderbiltington"), 1), "VANDERBILTINGTO");
  EXPECT_EQ(PatientKey(Patient("x", "12/31/99"), 2), "12/31/99");
  // Key 2 is the date as stored with no padding, so an empty date gives an empty key and not eight
  // blanks.
  EXPECT_EQ(PatientKey(Patient("x", ""), 2), "");
  EXPECT_EQ(PatientKey(Patient("x"), 3), "");
  EXPECT_EQ(PharmacyKey(Pharmacy("Main Street Drug"), 1), "MAIN STREET DRUG         ");
  // The first 25 characters end two letters into "Name"; two pharmacies that differ only after
  // that point have equal keys.
  EXPECT_EQ(PharmacyKey(Pharmacy("The Very Long Pharmacy Name Inc"), 1), "THE VERY LONG PHARMACY NA");
  EXPECT_EQ(PharmacyKey(Pharmacy("x"), 2), "");
}

TEST(NewPatientRecordTest, TodayAndNowOverAnEmptyRecord) {
  platform::UseFakeClock({2003, 7, 4, 5}, {13, 5, 9, 50});
  PatientRecord r;
  // Filled with junk first, so that a byte NewPatientRecord failed to set would show up in the
  // comparison with a zero record below.
  std::memset(&r, 0xAB, sizeof r);
  NewPatientRecord(r);
  platform::UseRealClock();
  EXPECT_EQ(r.CallDate.Get(), "07/04/03");
  const int32_t call_time = r.CallTime;  // a packed field: read by value
  // 46800 + 300 + 9 = 47109 seconds since midnight; the last value given to the fake clock, 50,
  // does not enter into it.
  EXPECT_EQ(call_time, 13 * 3600 + 5 * 60 + 9);
  // With the two fields that are meant to be filled set back to zero, a single memcmp covers all
  // the rest of the 742 bytes, the characters beyond each length included.
  std::memset(&r.CallDate, 0, sizeof r.CallDate);
  r.CallTime = 0;
  const PatientRecord zero{};
  EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

TEST(PharmacyBlockTest, CopiedFieldByFieldBothWays) {
  PharmacyFormRecord form{};
  form.Pharmacy = Pharmacy("Corner Drug", "(555) 123-4567");
  form.Comments[1].Set("closed Sundays");
  PatientRecord call = Patient("Smith");
  CopyPharmacyToPatient(form, call);
  EXPECT_EQ(call.PharmacyName.Get(), "Corner Drug");
  EXPECT_EQ(call.PharmacyPhone.Get(), "(555) 123-4567");
  EXPECT_EQ(call.PharmacyComments[1].Get(), "closed Sundays");
  EXPECT_EQ(call.LastName.Get(), "Smith");
  PharmacyFormRecord back{};
  CopyPatientToPharmacy(call, back);
  // The block inside a call has no place for the pharmacy's DeletedLink, so this match of all 173
  // bytes also needs that link to be zero in the form, as it is in the cleared `back`.
  EXPECT_EQ(std::memcmp(&back, &form, sizeof form), 0);
}

// ---- Patient file set ------------------------------------------------------------

class PatientFilesTest : public DatabasesTest {
 protected:
  // Returns the number of the record just added by taking the count of used records. That holds
  // while slots are handed out as 1, 2, 3; after a delete the count and the new record's number
  // could differ.
  RecordNumber Add(const PatientRecord& r) {
    EXPECT_TRUE(AddPatient(r)) << store::StoreError;
    return store::UsedRecords(PatientFiles);
  }
  std::vector<std::pair<std::string, RecordNumber>> Entries(KeyNumber k) {
    // Keys are numbered from 1 and the vector of indexes from 0, hence k - 1.
    return ContentsOf(PatientFiles).entries[static_cast<size_t>(k - 1)];
  }
};

TEST_F(PatientFilesTest, SmithAndSmithShareKeyOneAndAreBothStored) {
  const RecordNumber first = Add(Patient("smith"));
  const RecordNumber second = Add(Patient("Smith"));
  using E = std::pair<std::string, RecordNumber>;
  // Equal keys are kept as two entries in record number order, which is why the search below must
  // land on the lower number.
  EXPECT_EQ(Entries(1), (std::vector<E>{{"SMITH          ", first}, {"SMITH          ", second}}));
  PatientRecord found{};
  RecordNumber n = -1;
  // The search finds the first entry not below the key it is given, so the key is built the way
  // the index holds it: padded to 15, then upper-cased.
  std::string key = UpperText(FitText("Smith", 15));
  ASSERT_TRUE(SearchPatient(found, n, 1, key));
  EXPECT_EQ(n, first);
  EXPECT_EQ(found.LastName.Get(), "smith");
}

TEST_F(PatientFilesTest, LongNamesAndEmptyDatesKeyedAsBuilt) {
  const RecordNumber n = Add(Patient("Vanderbiltington", ""));
  using E = std::pair<std::string, RecordNumber>;
  EXPECT_EQ(Entries(1), (std::vector<E>{{"VANDERBILTINGTO", n}}));
  // A call without a date still gets its entry in index 2, under the empty key; the record is not
  // left out of the date order.
  EXPECT_EQ(Entries(2), (std::vector<E>{{"", n}}));
}

TEST_F(PatientFilesTest, SteppingWrapsAtBothEndsAndOnASingleEntry) {
  Add(Patient("Adams"));
  PatientRecord r{};
  RecordNumber n = 0;
  std::string key;
  // No entry has been stood on yet, so the step forward starts at the beginning of the index. With
  // one entry the steps after it, forward and back, must wrap round to the same record.
  ASSERT_TRUE(StepPatient(r, n, 1, key, true));
  EXPECT_EQ(r.LastName.Get(), "Adams");
  for (bool forward : {true, false, false}) {
    ASSERT_TRUE(StepPatient(r, n, 1, key, forward));
    EXPECT_EQ(r.LastName.Get(), "Adams");
  }
  Add(Patient("Baker"));
  Add(Patient("Clark"));
  key = UpperText(FitText("Clark", 15));
  // Adding changed the index and left no position in it. The search puts the position on Clark,
  // the last entry, so that the next step forward has to wrap.
  ASSERT_TRUE(SearchPatient(r, n, 1, key));
  ASSERT_TRUE(StepPatient(r, n, 1, key, true));
  EXPECT_EQ(r.LastName.Get(), "Adams");  // past the last: the first
  ASSERT_TRUE(StepPatient(r, n, 1, key, false));
  EXPECT_EQ(r.LastName.Get(), "Clark");  // before the first: the last
  ASSERT_TRUE(StepPatient(r, n, 1, key, false));
  EXPECT_EQ(r.LastName.Get(), "Baker");
}

TEST_F(PatientFilesTest, SteppingAnEmptyIndexFails) {
  PatientRecord r{};
  RecordNumber n = 0;
  std::string key;
  // With no entry there is nothing to wrap to, so a step in either direction must answer false and
  // not go round for ever.
  EXPECT_FALSE(StepPatient(r, n, 1, key, true));
  EXPECT_FALSE(StepPatient(r, n, 2, key, false));
}

TEST_F(PatientFilesTest, ChangingOnlyRx1RewritesTheRecordAndNoIndex) {
  const PatientRecord old = Patient("Smith", "03/14/95", "amoxicillin");
  const RecordNumber n = Add(old);
  // Flushed before the snapshot, so that index data still waiting from the add is not written
  // later and mistaken for a change made by ChangePatient.
  store::FlushFileSet(PatientFiles);
  const std::string index_before = ReadWholeFile("Patient.IX");
  PatientRecord changed = old;
  changed.Rx1[0].Set("penicillin");
  ASSERT_TRUE(ChangePatient(changed, old, n));
  EXPECT_EQ(ReadWholeFile("Patient.IX"), index_before);
  PatientRecord stored{};
  store::GetRecord(PatientFiles, n, &stored);
  EXPECT_EQ(stored.Rx1[0].Get(), "penicillin");
}

TEST_F(PatientFilesTest, ChangingCallDateReplacesKeyTwoAlsoWhenTheOldEntryIsMissing) {
  using E = std::pair<std::string, RecordNumber>;
  for (bool remove_old_entry : {false, true}) {
    SCOPED_TRACE(remove_old_entry);
    // Both rounds use the same database. The second works on its own record, and the date entries
    // are looked up as (key, n) pairs, so the entry "04/01/95" left by the first round cannot
    // satisfy the second.
    const PatientRecord old = Patient(remove_old_entry ? "Jones" : "Smith", "03/14/95");
    const RecordNumber n = Add(old);
    if (remove_old_entry) {
      // Takes out the old date entry behind the record's back. ChangePatient then has no old key 2
      // to remove and must still add the new one.
      store::DeleteKey(PatientFiles, 2, n, "03/14/95");
      ASSERT_TRUE(store::StoreOk);
    }
    PatientRecord changed = old;
    changed.CallDate.Set("04/01/95");
    ASSERT_TRUE(ChangePatient(changed, old, n));
    const auto dates = Entries(2);
    EXPECT_NE(std::find(dates.begin(), dates.end(), E{"04/01/95", n}), dates.end());
    EXPECT_EQ(std::find(dates.begin(), dates.end(), E{"03/14/95", n}), dates.end());
    EXPECT_TRUE(store::CheckFileSet(PatientFiles).Clean());
  }
}

// What the user typed is what is stored: shortened, cleared and renamed fields alike.
TEST_F(PatientFilesTest, EveryEditOfACallInUseIsWritten) {
  const PatientRecord old = Patient("Smithson");
  const RecordNumber n = Add(old);
  PatientRecord edited = old;
  edited.LastName.Set("Smith");        // shortened: was refused
  edited.FirstName.Set("Annabel");     // lengthened: was refused
  edited.PharmacyName.Set("");         // cleared
  ASSERT_TRUE(PatientChangeCheck(edited, old));
  ASSERT_TRUE(ChangePatient(edited, old, n));
  PatientRecord stored{};
  store::GetRecord(PatientFiles, n, &stored);
  // Set writes only the new characters, so "Smith" over "Smithson" leaves "son" after the length
  // byte. Those bytes are stored too: the slot is compared as a whole with the edited buffer.
  EXPECT_EQ(std::memcmp(&stored, &edited, sizeof stored), 0);
  EXPECT_EQ(Entries(1), (std::vector<std::pair<std::string, RecordNumber>>{{"SMITH          ", n}}));

  PatientRecord freed = old;
  // A link other than zero marks a slot that is not in use. The edited record still has a zero
  // link, so it is the old record's link that decides the refusal.
  freed.DeletedLink = -1;
  EXPECT_FALSE(PatientChangeCheck(edited, freed));
  EXPECT_FALSE(ChangePatient(edited, freed, n));
}

TEST_F(PatientFilesTest, DeletingARecordNotInUseChangesNothing) {
  PatientRecord r = Patient("Smith");
  const RecordNumber n = Add(r);
  // Flushed so that writes still pending from the add do not appear as a difference after the
  // refused delete.
  store::FlushFileSet(PatientFiles);
  const auto before = DirectoryFiles();
  // The slot on disk is still in use; the refusal comes from the link in the record handed in.
  // With the link back at zero the same call succeeds.
  r.DeletedLink = 7;
  EXPECT_FALSE(DeletePatient(r, n));
  EXPECT_EQ(FilesChanged(before), "");
  r.DeletedLink = 0;
  EXPECT_TRUE(DeletePatient(r, n));
  EXPECT_TRUE(ContentsOf(PatientFiles).records.empty());
  EXPECT_TRUE(Entries(1).empty());
  EXPECT_TRUE(Entries(2).empty());
}

// A failed undo can no longer promise a consistent database: the program ends with a
// failure code and sends the user to the repair command instead of leaving quietly.
TEST_F(PatientFilesTest, AFailedUndoEndsTheProgramWithCodeOne) {
  // In this style the child process runs the test again from its start up to the EXPECT_EXIT, so
  // the setup before each of them must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PatientRecord never_stored = Patient("Ghost");
  // The default ending writes its line to standard output, which a death test does not match
  // against; the empty pattern leaves just the exit code to be checked.
  EXPECT_EXIT(RemovePatientKeys(never_stored, 1, 2), ::testing::ExitedWithCode(1), "");
  // Sends the line to standard error, the stream EXPECT_EXIT compares with its pattern, so that
  // the wording can be checked as well.
  const auto to_stderr = [](const std::string& line) {
    std::cerr << line << std::endl;
    std::exit(1);
  };
  const auto by_default = EndProgramWithLine;
  EndProgramWithLine = to_stderr;
  EXPECT_EXIT(RemovePatientKeys(never_stored, 1, 2), ::testing::ExitedWithCode(1),
              "The patient database could not undo a failed change: status 10220 \\(entry not found\\)\\. "
              "Repair it with: velmora-db rebuild patients");
  // The pointer is global; left on the lambda it would change how later tests in this process end.
  EndProgramWithLine = by_default;
}

// ---- Faults inside add, delete and change ----------------------------------------

// A write that fails, a write that is cut short (disk full) or a commit that fails, at
// the i-th of its kind; `met` tells whether an operation came that far.
struct FaultKind {
  const char* name;
  platform::FaultPlan (*plan)(int64_t i);
  bool (*met)(int64_t i);
};
// The lambdas capture nothing, which lets them convert to the plain function pointers of
// FaultKind. The first two kinds count the same writes and differ in how the write goes wrong.
const FaultKind kFaultKinds[] = {
    {"write", [](int64_t i) { return platform::FaultPlan{.fail_write_at = i}; },
     [](int64_t i) { return platform::Counters().writes >= i; }},
    {"short write", [](int64_t i) { return platform::FaultPlan{.short_write_at = i}; },
     [](int64_t i) { return platform::Counters().writes >= i; }},
    {"commit", [](int64_t i) { return platform::FaultPlan{.fail_commit_at = i}; },
     [](int64_t i) { return platform::Counters().commits >= i; }},
};

// Runs `operation` on the database as it stands, once with each kind of fault at each of
// its writes or commits in turn, each run from the same files. A run that fails must
// leave the database as it was, one that succeeds must have done the whole operation,
// and the integrity check must find nothing wrong either way.
template <typename Operation>
void FailAtEachStep(FileSet& files, DatabaseOpen (*open)(), Operation operation) {
  // Closed first, so that the snapshot holds a finished set of files that can be written back
  // later. `files` must be the very global that `open` fills, as the handle is replaced at each
  // reopening.
  store::CloseFileSet(files);
  const auto files_before = DirectoryFiles();
  ASSERT_TRUE(open().opened);
  const Contents before = ContentsOf(files);
  // A run without faults gives the contents a successful operation must reach; `before` is what a
  // failed one must leave.
  ASSERT_TRUE(operation());
  const Contents after = ContentsOf(files);
  for (const FaultKind& kind : kFaultKinds) {
    int failures = 0;
    // The number of steps is not known beforehand, so i grows until the fault is no longer
    // reached. An operation with 5 writes has the fault in runs 1 to 5; run 6 goes through
    // untouched and ends the loop.
    for (int64_t i = 1;; ++i) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(i));
      store::CloseFileSet(files);
      for (const auto& [name, bytes] : files_before) store::testing::WriteWholeFile(name, bytes);
      ASSERT_TRUE(open().opened);
      // Set after the open, so that the faults strike the operation and not the opening of the
      // files.
      platform::SetFaultPlan(kind.plan(i));
      const bool done = operation();
      // Asked before the check and the reading below, whose own file work is no part of the
      // operation.
      const bool met = kind.met(i);
      // Lifted before the check, which must see the database as the operation left it and not fail
      // from the same fault.
      platform::ClearFaults();
      const store::IntegrityReport report = store::CheckFileSet(files);
      // The streamed part is evaluated only when the assertion fails, so front() is not called on
      // an empty list.
      ASSERT_TRUE(report.Clean()) << report.problems.front();
      const Contents now = ContentsOf(files);
      ASSERT_EQ(now, done ? after : before) << (done ? "done" : "failed") << ":\n"
                                            << testing::Describe(now) << "\nwanted\n"
                                            << testing::Describe(done ? after : before);
      failures += done ? 0 : 1;
      if (!met) break;
      // A bound on the loop, should a fault count as reached however large i becomes.
      ASSERT_LT(i, 300);
    }
    // If no run failed, the fault had no effect on the operation and the comparisons above proved
    // nothing about undoing.
    EXPECT_GT(failures, 0) << kind.name;
  }
  // Puts the database back as it was before the operation and leaves it open. Callers that need
  // the operation's result for their next step carry it out once more themselves.
  store::CloseFileSet(files);
  for (const auto& [name, bytes] : files_before) store::testing::WriteWholeFile(name, bytes);
  ASSERT_TRUE(open().opened);
}

class FaultsInOperationsTest : public DatabasesTest {};

TEST_F(FaultsInOperationsTest, EveryFailingStepOfAPatientAddDeleteOrChangeLeavesTheDatabaseAsItWas) {
  for (const char* name : {"Adams", "Baker", "Clark"}) ASSERT_TRUE(AddPatient(Patient(name)));
  const PatientRecord added = Patient("Dawson", "05/06/95");
  FailAtEachStep(PatientFiles, &OpenPatientFiles, [&] { return AddPatient(added); });
  ASSERT_TRUE(AddPatient(added));
  // Adams, Baker, Clark and Dawson were added with nothing deleted, so the count, 4, is Dawson's
  // record number.
  const RecordNumber n = store::UsedRecords(PatientFiles);
  PatientRecord changed = added;
  // Both the name and the date change, so the removal and the adding of entries in both indexes
  // come under the faults.
  changed.LastName.Set("Dalton");
  changed.CallDate.Set("06/07/95");
  FailAtEachStep(PatientFiles, &OpenPatientFiles, [&] { return ChangePatient(changed, added, n); });
  ASSERT_TRUE(ChangePatient(changed, added, n));
  // The delete is not repeated afterwards, so record n is still stored for the change that
  // follows.
  FailAtEachStep(PatientFiles, &OpenPatientFiles, [&] { return DeletePatient(changed, n); });

  // A change whose old date entry was already missing: undone, it must not appear.
  store::DeleteKey(PatientFiles, 2, n, changed.CallDate.Get());
  ASSERT_TRUE(store::StoreOk);
  PatientRecord redated = changed;
  redated.CallDate.Set("07/08/95");
  FailAtEachStep(PatientFiles, &OpenPatientFiles, [&] { return ChangePatient(redated, changed, n); });
}

TEST_F(FaultsInOperationsTest, EveryFailingStepOfAPharmacyAddDeleteOrChangeLeavesTheDirectoryAsItWas) {
  for (const char* name : {"Acme Drug", "Corner Pharmacy"}) ASSERT_TRUE(AddPharmacy(Pharmacy(name)));
  // DeletePharmacy waits for Enter when a key cannot be removed, and that can happen in many of
  // the faulted runs; the blank lines answer those waits.
  std::istringstream enters(std::string(2000, '\n'));
  std::ostringstream console;
  ConsoleInput = &enters;
  ConsoleOutput = &console;
  const PharmacyRecord added = Pharmacy("Baker Drug");
  FailAtEachStep(PharmacyFiles, &OpenPharmacyFiles, [&] { return AddPharmacy(added); });
  ASSERT_TRUE(AddPharmacy(added));
  const RecordNumber n = store::UsedRecords(PharmacyFiles);
  PharmacyRecord changed = added;
  // The new name alters the only key, so the change has to replace an index entry as well as the
  // record.
  changed.Name.Set("Bakers Drug");
  FailAtEachStep(PharmacyFiles, &OpenPharmacyFiles, [&] { return ChangePharmacy(changed, added, n); });
  ASSERT_TRUE(ChangePharmacy(changed, added, n));
  FailAtEachStep(PharmacyFiles, &OpenPharmacyFiles, [&] { return DeletePharmacy(changed, n); });
}

// ---- Opening the databases -------------------------------------------------------

class OpenDatabasesTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    platform::UseFakeClock({1995, 3, 14, 2}, {9, 30, 15, 0});
    ConsoleOutput = &console_;
  }
  void TearDown() override {
    // A test may end with the database open. It is closed before the base class tears down; the
    // pointer is nil when the test has closed it already.
    if (PatientFiles != nullptr) ClosePatientFiles();
    PatientFiles = nullptr;
    // console_ goes away with the fixture, so the global must not keep pointing at it.
    ConsoleOutput = &std::cout;
    platform::UseRealClock();
    StoreTest::TearDown();
  }
  // A closed patient database holding two calls.
  void MakeDatabaseWithCalls() {
    ASSERT_TRUE(OpenPatientFiles().opened);
    ASSERT_TRUE(AddPatient(Patient("Adams")));
    ASSERT_TRUE(AddPatient(Patient("Baker")));
    ASSERT_TRUE(ClosePatientFiles());
    // Making the database wrote its "Creating" line; cleared, the buffer shows only what the open
    // under test writes.
    console_.str("");
  }
  std::ostringstream console_;
};

TEST_F(OpenDatabasesTest, ADatabaseThatCannotBeMadeIsReported) {
  // No room at all, so the making of the files fails at its start.
  platform::SetFaultPlan({.disk_full_after = 0});
  const DatabaseOpen outcome = OpenPatientFiles();
  platform::ClearFaults();
  EXPECT_FALSE(outcome.opened);
  // rfind with position 0 looks at the start of the string alone, which makes this a test for a
  // prefix.
  EXPECT_EQ(outcome.failure_line.rfind("Cannot create the patient database \"Patient\": status 10075 (", 0), 0u)
      << outcome.failure_line;
  // Nothing was made, so there is nothing to repair: the line says what to do instead.
  EXPECT_NE(outcome.failure_line.find("Nothing was made. Make room on the disk"), std::string::npos)
      << outcome.failure_line;
  EXPECT_EQ(outcome.failure_line.find("rebuild"), std::string::npos) << outcome.failure_line;
  EXPECT_TRUE(DirectoryFiles().empty());
}

TEST_F(OpenDatabasesTest, AMissingDatabaseIsMadeOnceAndThenOpened) {
  const uint64_t start = platform::MonotonicMs();
  const DatabaseOpen made = OpenPatientFiles();
  EXPECT_TRUE(made.opened);
  EXPECT_TRUE(made.created);
  EXPECT_EQ(console_.str(), "Creating Patient Data Files \n");
  EXPECT_GE(platform::MonotonicMs() - start, 2000u);
  ASSERT_TRUE(ClosePatientFiles());
  // The files exist now, so the second open must take them as they are and report that nothing was
  // created.
  const DatabaseOpen reopened = OpenPatientFiles();
  EXPECT_TRUE(reopened.opened);
  EXPECT_FALSE(reopened.created);
}

// Any failure but "not made yet" leaves every byte of every file as it was.
TEST_F(OpenDatabasesTest, ADatabaseThatFailsToOpenIsNeverReplaced) {
  struct Case {
    const char* name;
    void (*damage)();
    const char* expected_in_line;
  };
  const Case cases[] = {
      {"damaged data header",
       [] {
         std::string dat = ReadWholeFile("Patient.DAT");
         for (size_t i = 4; i < 24; ++i) dat[i] = '\xFF';
         store::testing::WriteWholeFile("Patient.DAT", dat);
       },
       "status"},
      {"journal that cannot be replayed",  // the filler byte, then a record of no known kind
       [] { store::testing::WriteWholeFile("Patient.DIA", std::string(1, '\0') + std::string(56, '\x5A')); },
       "status"},
      {"journal that cannot be opened",
       [] {
         // A directory takes the journal's name, so the journal cannot be opened as a file; the
         // name has to be free before mkdir can use it.
         std::remove("Patient.DIA");
         ASSERT_EQ(mkdir("Patient.DIA", 0700), 0);
       },
       "status"},
      {"interrupted rebuild: only the save file",
       [] { ASSERT_EQ(std::rename("Patient.DAT", "Patient.SAV"), 0); }, "status 9903"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDatabaseWithCalls();
    c.damage();
    // Taken after the damage: the open must keep even the damaged bytes, since a repair starts
    // from them.
    const auto before = DirectoryFiles();
    const DatabaseOpen outcome = OpenPatientFiles();
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(PatientFiles, nullptr);
    EXPECT_EQ(FilesChanged(before), "");
    // An empty console shows that the open did not take the failure for a missing database and
    // start making a new one.
    EXPECT_EQ(console_.str(), "");
    EXPECT_NE(outcome.failure_line.find("patient database"), std::string::npos) << outcome.failure_line;
    EXPECT_NE(outcome.failure_line.find(c.expected_in_line), std::string::npos) << outcome.failure_line;
    EXPECT_NE(outcome.failure_line.find(store::StatusMeaning(store::StoreError)), std::string::npos);
    EXPECT_NE(outcome.failure_line.find("velmora-db rebuild patients"), std::string::npos);
    // The next case begins by making a new database, which needs an empty directory; a damaged one
    // left here would be opened in its place.
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
  }
}

// A save file tells what a rebuild left, and only a rebuild that is running or not
// finished keeps the database from opening: a save file beside a whole database does not.
TEST_F(OpenDatabasesTest, ASaveFileKeepsTheDatabaseShutOnlyWhileItsRebuildIsUnfinished) {
  const struct {
    const char* name;
    bool save, data, held;
    SaveFile state;
    const char* refusal;  // nullptr: opens
  } cases[] = {
      {"no save file", false, true, false, SaveFile::kNone, nullptr},
      {"a save file beside the database", true, true, false, SaveFile::kBesideDatabase, nullptr},
      {"a save file alone", true, false, false, SaveFile::kRebuildUnfinished, "its rebuild was not finished"},
      {"a save file a rebuild holds", true, false, true, SaveFile::kRebuildRunning, "being rebuilt by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDatabaseWithCalls();
    // The save file is copied from the data file, so the copy must come before the data file is
    // removed.
    if (c.save) std::filesystem::copy_file("Patient.DAT", "Patient.SAV");
    if (!c.data) std::remove("Patient.DAT");
    platform::DosHandle holder = -1;
    if (c.held) {
      // The last two cases have the same files on disk; this open handle is all that tells a
      // running rebuild from an unfinished one. It stays open across both SaveFileOf and the open.
      ASSERT_EQ(platform::DosOpen("Patient.SAV", platform::kAccessRead, true, &holder), platform::kDosOk);
    }
    EXPECT_EQ(SaveFileOf(kPatientFileName), c.state);
    const auto before = DirectoryFiles();
    const DatabaseOpen outcome = OpenPatientFiles();
    EXPECT_EQ(outcome.opened, c.refusal == nullptr) << outcome.failure_line;
    if (c.refusal != nullptr) {
      EXPECT_EQ(FilesChanged(before), "");
      EXPECT_NE(outcome.failure_line.find(c.refusal), std::string::npos) << outcome.failure_line;
      EXPECT_NE(outcome.failure_line.find("velmora-db rebuild patients"), std::string::npos);
    } else {
      EXPECT_TRUE(ClosePatientFiles());
    }
    if (holder >= 0) platform::DosClose(holder);
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
  }
}

TEST_F(OpenDatabasesTest, ADatabaseInUseByAnotherProcessIsLeftAlone) {
  MakeDatabaseWithCalls();
  const auto before = DirectoryFiles();
  DatabaseOpen outcome;
  {
    // The other process has its hold for this block; the outcome is declared outside so that it
    // can be examined after the hold has ended.
    const testing::OtherProcessHolding other("Patient");
    ASSERT_TRUE(other.holding());
    outcome = OpenPatientFiles();
  }
  EXPECT_FALSE(outcome.opened);
  // The cause and the step that works: close the other program. Nothing is damaged, so
  // no repair is named, and the status reads as what it is.
  EXPECT_NE(outcome.failure_line.find("it is in use by another program (status 10140 (in use by another process)). "
                                      "Nothing was changed. Close the other Velmora or velmora-db"),
            std::string::npos)
      << outcome.failure_line;
  EXPECT_EQ(outcome.failure_line.find("rebuild"), std::string::npos) << outcome.failure_line;
  EXPECT_EQ(outcome.failure_line.find("any other DOS error"), std::string::npos) << outcome.failure_line;
  EXPECT_EQ(FilesChanged(before), "");
}

TEST_F(OpenDatabasesTest, TheFailureLineEndsTheProgramWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DatabaseOpen outcome;
  outcome.failure_line = "Cannot open the patient database";
  EXPECT_EXIT(EndAfterOpenFailure(outcome), ::testing::ExitedWithCode(1), "");
}

// ---- Pharmacy file set -----------------------------------------------------------

class PharmacyFilesTest : public DatabasesTest {};

TEST_F(PharmacyFilesTest, NamesEqualButForCaseShareOneKeyAndAreBothStored) {
  ASSERT_TRUE(AddPharmacy(Pharmacy("Main Street Drug")));
  ASSERT_TRUE(AddPharmacy(Pharmacy("MAIN STREET DRUG")));
  ASSERT_TRUE(AddPharmacy(Pharmacy("The Very Long Pharmacy Name Inc")));
  using E = std::pair<std::string, RecordNumber>;
  // The two equal keys stand in record number order, 1 before 2, and the third name is cut to 25
  // characters.
  EXPECT_EQ(ContentsOf(PharmacyFiles).entries[0],
            (std::vector<E>{{"MAIN STREET DRUG         ", 1}, {"MAIN STREET DRUG         ", 2},
                            {"THE VERY LONG PHARMACY NA", 3}}));
}

TEST(PharmacyChangedTest, AnyDifferenceWithANameIsWritten) {
  const PharmacyRecord old = Pharmacy("Corner Drug", "(555) 010-0000", "12 Elm Street");
  struct Case {
    const char* what;
    void (*edit)(PharmacyRecord&);
    bool written;
  };
  // A name is required whatever else was edited, so the last case is refused although its address
  // differs. A change of capitals alone counts as a change, even though the key stays the same.
  const Case cases[] = {
      {"unchanged", [](PharmacyRecord&) {}, false},
      {"address shortened", [](PharmacyRecord& r) { r.Address.Set("12 Elm"); }, true},
      {"address lengthened", [](PharmacyRecord& r) { r.Address.Set("12 Elm Street West"); }, true},
      {"zip cleared", [](PharmacyRecord& r) { r.Zip.Set(""); }, false},  // it was empty already
      {"city cleared", [](PharmacyRecord& r) { r.City.Set(""); }, true},
      {"phone retyped", [](PharmacyRecord& r) { r.Phone.Set("(555) 010-9999"); }, true},
      {"name in capitals", [](PharmacyRecord& r) { r.Name.Set("CORNER DRUG"); }, true},
      {"name cleared", [](PharmacyRecord& r) { r.Name.Set(""); }, false},
      {"name cleared, address changed", [](PharmacyRecord& r) { r.Name.Set(""); r.Address.Set("x"); }, false},
  };
  for (const Case& c : cases) {
    PharmacyRecord edited = old;
    c.edit(edited);
    EXPECT_EQ(PharmacyChanged(edited, old), c.written) << c.what;
  }
  PharmacyRecord freed = old;
  // The edited record has a name and a different city, so the link in the stored record is the one
  // reason left to refuse.
  freed.DeletedLink = 3;
  PharmacyRecord edited = old;
  edited.City.Set("Shelbyville");
  EXPECT_FALSE(PharmacyChanged(edited, freed));
}

TEST_F(PharmacyFilesTest, AShortenedAddressIsStored) {
  const PharmacyRecord old = Pharmacy("Corner Drug", "(555) 010-0000", "12 Elm Street");
  ASSERT_TRUE(AddPharmacy(old));
  PharmacyRecord edited = old;
  edited.Address.Set("12 Elm");
  ASSERT_TRUE(ChangePharmacy(edited, old, 1));
  PharmacyRecord stored{};
  store::GetRecord(PharmacyFiles, 1, &stored);
  EXPECT_EQ(stored.Address.Get(), "12 Elm");
  // ChangePharmacy makes the check for an empty name itself; callers need not have asked
  // PharmacyChanged first.
  edited.Name.Set("");
  EXPECT_FALSE(ChangePharmacy(edited, stored, 1));
}

TEST_F(PharmacyFilesTest, FindByPhone) {
  PharmacyRecord wanted = Pharmacy("New One", "(555) 777-1234");
  // A number no record has, so that the check below shows n is left alone when nothing is found.
  RecordNumber n = -5;
  EXPECT_FALSE(FindPharmacyByPhone(wanted, 1, n));
  EXPECT_EQ(n, -5);
  ASSERT_TRUE(AddPharmacy(Pharmacy("Acme", "(555) 111-0000")));
  ASSERT_TRUE(AddPharmacy(Pharmacy("Zeta", "(555) 777-1234 ext")));
  ASSERT_TRUE(AddPharmacy(Pharmacy("Beta", "(555) 777-1234 EXT")));
  ASSERT_TRUE(AddPharmacy(Pharmacy("Omega", "")));
  // Phone holds 14 characters and "(555) 777-1234" fills them, so the "ext" endings are cut off
  // and Zeta, Beta and the wanted record have the same phone. The folding of case is shown by
  // "abc" and "ABC" further down.
  wanted.Phone.Set("(555) 777-1234 Ext");
  const PharmacyRecord copy = wanted;
  ASSERT_TRUE(FindPharmacyByPhone(wanted, 1, n));
  EXPECT_EQ(n, 3);  // Beta comes first in name order
  EXPECT_EQ(std::memcmp(&wanted, &copy, sizeof wanted), 0);
  // An empty phone is compared like any other and is no wildcard: it passes over Acme and Beta,
  // which come first, and finds Omega, record 4.
  wanted.Phone.Set("");
  ASSERT_TRUE(FindPharmacyByPhone(wanted, 1, n));
  EXPECT_EQ(n, 4);
  wanted.Phone.Set("(555) 999-9999");
  EXPECT_FALSE(FindPharmacyByPhone(wanted, 1, n));
  EXPECT_TRUE(SamePharmacyPhone(Pharmacy("a", "abc"), Pharmacy("b", "ABC")));
  // Whole strings are compared, so a trailing blank is enough to make two phones differ.
  EXPECT_FALSE(SamePharmacyPhone(Pharmacy("a", "abc "), Pharmacy("b", "abc")));
}

// The key to remove is built from the record given: one that does not match what is
// stored cannot be removed, which is reported with the key and record number.
TEST_F(PharmacyFilesTest, AKeyThatCannotBeRemovedIsReportedAndNothingChanges) {
  ASSERT_TRUE(AddPharmacy(Pharmacy("Acme")));
  const Contents before = ContentsOf(PharmacyFiles);
  // The second line is there to show how much input the wait for Enter uses up.
  std::istringstream enter("\nleft over\n");
  std::ostringstream console;
  ConsoleInput = &enter;
  ConsoleOutput = &console;
  EXPECT_FALSE(DeletePharmacy(Pharmacy("Not Acme"), 1));
  EXPECT_FALSE(store::StoreOk);
  // The status of the failed key removal must outlast the report and the wait, as callers read it
  // afterwards to tell the user what was refused.
  EXPECT_EQ(store::StoreError, store::kEntryNotFound);
  EXPECT_EQ(console.str(), "10220\nNOT ACME                 \n1\n");
  std::string rest;
  std::getline(enter, rest);
  EXPECT_EQ(rest, "left over");  // exactly one line was waited for
  EXPECT_EQ(ContentsOf(PharmacyFiles), before);
}

TEST_F(PharmacyFilesTest, ClearedBuffersAreAllZero) {
  PharmacyFormRecord form;
  // Filled with a value other than zero, so that a byte the clearing missed would be found by the
  // comparison.
  std::memset(&form, 0x41, sizeof form);
  ClearPharmacyForm(form);
  PharmacyRecord record = Pharmacy("x");
  ClearPharmacyRecord(record);
  const PharmacyFormRecord zero{};
  EXPECT_EQ(std::memcmp(&form, &zero, sizeof form), 0);
  EXPECT_EQ(std::memcmp(&record, &zero.Pharmacy, sizeof record), 0);
}

}  // namespace
}  // namespace velmora::records
