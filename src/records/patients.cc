/*
 * Runs the file set of patient calls by handing nearly every operation to the shared templates
 * together with kPatients, which names the files, messages and key function. All of them work on
 * the one global handle PatientFiles, so the set must be open before records are added, searched
 * or stepped through. Outcomes come back as a bool, with StoreOk and StoreError holding the detail
 * of a failed store call.
 */
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "records/database.h"

namespace velmora::records {

FileSet PatientFiles = nullptr;

namespace {

// Holds the address of PatientFiles, not its value, so each call uses the handle that is current
// at that moment.
const internal::Database<PatientRecord> kPatients{
    {&PatientFiles, kPatientFileName, "patient database", "Creating Patient Data Files ", kPatientRepairCommand},
    &PatientKey};

}  // namespace

bool MakePatientFiles() {
  store::MakeFileSet(kPatientFileName, kPatientRecordLength, kPatientKeyCount, PatientKeyDescriptions());
  return store::StoreOk;
}

DatabaseOpen OpenPatientFiles() {
  return internal::OpenDatabase(kPatients, &MakePatientFiles);
}

bool ClosePatientFiles() {
  store::CloseFileSet(PatientFiles);
  return store::StoreOk;
}

// Zeroing leaves DeletedLink at 0, which the delete and change operations require. CallTime counts
// seconds since midnight: 13:05:09 gives 46800 + 300 + 9 = 47109.
void NewPatientRecord(PatientRecord& record) {
  std::memset(&record, 0, sizeof record);
  const platform::DosDate today = platform::Today();
  char date[16];
  std::snprintf(date, sizeof date, "%02u/%02u/%02u", unsigned{today.month}, unsigned{today.day},
                unsigned{today.year % 100u});
  record.CallDate.Set(date);
  const platform::DosTime now = platform::TimeOfDay();
  record.CallTime = now.hour * 3600 + now.minute * 60 + now.second;
}

bool AddPatient(const PatientRecord& record) { return internal::AddToDatabase(kPatients, record); }

bool DeletePatient(const PatientRecord& record, RecordNumber n) {
  return internal::DeleteFromDatabase(kPatients, record, n, [](const std::string&, RecordNumber) {});
}

// Only the old record decides: a deleted one is refused, while an unchanged one still passes and
// is written again.
bool PatientChangeCheck(const PatientRecord& /*new_record*/, const PatientRecord& old_record) {
  return old_record.DeletedLink == 0;
}

bool ChangePatient(const PatientRecord& new_record, const PatientRecord& old_record, RecordNumber n) {
  if (!PatientChangeCheck(new_record, old_record)) return false;
  return internal::ChangeInDatabase(kPatients, new_record, old_record, n);
}

bool StepPatient(PatientRecord& record, RecordNumber& n, KeyNumber k, std::string& key, bool forward) {
  return internal::StepInDatabase(kPatients, record, n, k, key, forward);
}

bool SearchPatient(PatientRecord& record, RecordNumber& n, KeyNumber k, std::string& key) {
  return internal::SearchInDatabase(kPatients, record, n, k, key);
}

bool NextPatientEntry(RecordNumber& n, KeyNumber k, std::string& key, bool wrap) {
  return internal::StepEntry(PatientFiles, n, k, key, true, wrap);
}

// The caller's n is overwritten with 0 before the search and serves only as output. No record is
// read.
bool FindPatientEntry(RecordNumber& n, KeyNumber k, std::string& key) {
  n = 0;
  store::SearchKey(PatientFiles, k, n, key);
  return store::StoreOk;
}

bool ReadPatient(RecordNumber n, PatientRecord& record) {
  store::GetRecord(PatientFiles, n, &record);
  return store::StoreOk;
}

// Key and n are local copies here, so the outcome shows only in StoreOk.
void StandOnPatient(const PatientRecord& record, RecordNumber n, KeyNumber k) {
  std::string key = PatientKey(record, k);
  store::FindKeyAndRef(PatientFiles, k, n, key, 0);
}

// Covers keys 1 to count, so 0 does nothing. A failing store call ends the program instead of
// returning.
void RemovePatientKeys(const PatientRecord& record, RecordNumber n, int count) {
  internal::UndoKeys(kPatients, record, n, 1, count, false);
}

void RestorePatientKeys(const PatientRecord& record, RecordNumber n, int count) {
  internal::UndoKeys(kPatients, record, n, 1, count, true);
}

}  // namespace velmora::records
