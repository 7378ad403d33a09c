/*
 * Runs the pharmacy file set through the same shared templates as the patient calls, using
 * kPharmacies and the global handle PharmacyFiles. It adds what pharmacies need beyond that: a
 * change test that skips writes altering nothing, a lookup by phone that walks an index, and block
 * copies between a pharmacy form and the pharmacy part of a patient record. Those copies rely on
 * both structures having the same layout.
 */
#include <cstring>
#include <iostream>
#include <limits>

#include "records/database.h"

namespace velmora::records {

FileSet PharmacyFiles = nullptr;

namespace {

const internal::Database<PharmacyRecord> kPharmacies{
    {&PharmacyFiles, kPharmacyFileName, "pharmacy database", "Creating Pharmacy Data Files ",
     kPharmacyRepairCommand},
    &PharmacyKey};

// Tells whoever sits at the console which key entry could not be removed, and waits
// until they have read it.
void ReportKeyNotRemoved(const std::string& key, RecordNumber n) {
  *ConsoleOutput << store::StoreError << '\n' << key << '\n' << n << std::endl;
  // Discards input up to and including the next newline, however long the line is.
  ConsoleInput->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

}  // namespace

bool MakePharmacyFiles() {
  store::MakeFileSet(kPharmacyFileName, kPharmacyRecordLength, kPharmacyKeyCount, PharmacyKeyDescriptions());
  return store::StoreOk;
}

DatabaseOpen OpenPharmacyFiles() {
  return internal::OpenDatabase(kPharmacies, &MakePharmacyFiles);
}

bool ClosePharmacyFiles() {
  store::CloseFileSet(PharmacyFiles);
  return store::StoreOk;
}

bool AddPharmacy(const PharmacyRecord& record) { return internal::AddToDatabase(kPharmacies, record); }

// The report runs after the undo has put the failure's status back, so the StoreError it prints is
// that of the key removal.
bool DeletePharmacy(const PharmacyRecord& record, RecordNumber n) {
  return internal::DeleteFromDatabase(kPharmacies, record, n, &ReportKeyNotRemoved);
}

// A deleted old record or an empty new name counts as no change. The fields are compared with case
// intact, so "Adams Drug" to "ADAMS DRUG" is a change, but a difference outside these six fields
// is not noticed.
bool PharmacyChanged(const PharmacyRecord& new_record, const PharmacyRecord& old_record) {
  if (old_record.DeletedLink != 0 || new_record.Name.Empty()) return false;
  return new_record.Name.View() != old_record.Name.View() || new_record.Address.View() != old_record.Address.View() ||
         new_record.City.View() != old_record.City.View() || new_record.State.View() != old_record.State.View() ||
         new_record.Zip.View() != old_record.Zip.View() || new_record.Phone.View() != old_record.Phone.View();
}

// False can also mean that there was nothing to write, in which case the store is not called and
// StoreError says nothing about it.
bool ChangePharmacy(const PharmacyRecord& new_record, const PharmacyRecord& old_record, RecordNumber n) {
  if (!PharmacyChanged(new_record, old_record)) return false;
  return internal::ChangeInDatabase(kPharmacies, new_record, old_record, n);
}

bool StepPharmacy(PharmacyRecord& record, RecordNumber& n, KeyNumber k, std::string& key, bool forward) {
  return internal::StepInDatabase(kPharmacies, record, n, k, key, forward);
}

bool SearchPharmacy(PharmacyRecord& record, RecordNumber& n, KeyNumber k, std::string& key) {
  return internal::SearchInDatabase(kPharmacies, record, n, k, key);
}

void RemovePharmacyKeys(const PharmacyRecord& record, RecordNumber n, int count) {
  internal::UndoKeys(kPharmacies, record, n, 1, count, false);
}

void RestorePharmacyKeys(const PharmacyRecord& record, RecordNumber n, int count) {
  internal::UndoKeys(kPharmacies, record, n, 1, count, true);
}

// Case is ignored, and two empty phones count as equal.
bool SamePharmacyPhone(const PharmacyRecord& a, const PharmacyRecord& b) {
  return UpperText(a.Phone.View()) == UpperText(b.Phone.View());
}

// Reads record after record in the order of index k, so with several matches the first in that
// order wins, and the cost grows with the database. Running off the end of the index clears
// StoreOk and ends the loop. n is written only on a match.
bool FindPharmacyByPhone(const PharmacyRecord& record, KeyNumber k, RecordNumber& n) {
  const PharmacyRecord wanted = record;
  PharmacyRecord candidate{};
  RecordNumber at = 0;
  std::string key;
  store::SearchKey(PharmacyFiles, k, at, key);  // the first entry of the index
  while (store::StoreOk) {
    store::GetRecord(PharmacyFiles, at, &candidate);
    if (!store::StoreOk) return false;
    if (SamePharmacyPhone(candidate, wanted)) {
      n = at;
      return true;
    }
    store::NextKey(PharmacyFiles, k, at, key);
  }
  return false;
}

// The record number picks one entry among those with equal keys. Reading into a local first leaves
// the caller's record untouched when either store call fails.
bool ReadPharmacyEntry(KeyNumber k, const std::string& key, RecordNumber& n, PharmacyRecord& record) {
  std::string found_key = key;
  store::FindKeyAndRef(PharmacyFiles, k, n, found_key, 0);
  if (!store::StoreOk) return false;
  PharmacyRecord read{};
  store::GetRecord(PharmacyFiles, n, &read);
  if (!store::StoreOk) return false;
  record = read;
  return true;
}

void StandOnPharmacy(const PharmacyRecord& record, RecordNumber n, KeyNumber k) {
  std::string key = PharmacyKey(record, k);
  store::FindKeyAndRef(PharmacyFiles, k, n, key, 0);
}

// DeletedLink is not copied, so `to` keeps its own.
void CopyPharmacyFields(const PharmacyRecord& from, PharmacyRecord& to) {
  to.Name = from.Name;
  to.Address = from.Address;
  to.City = from.City;
  to.State = from.State;
  to.Zip = from.Zip;
  to.Phone = from.Phone;
}

void ClearPharmacyRecord(PharmacyRecord& record) { std::memset(&record, 0, sizeof record); }
void ClearPharmacyForm(PharmacyFormRecord& form) { std::memset(&form, 0, sizeof form); }

// Copies one block, from Name to the end of the form, over the patient's fields starting at
// PharmacyName. The length is right only while Pharmacy is the form's first member, and the
// patient fields must match in order and size: if Name sat at offset 4 of a 200-byte form, 196
// bytes would move. A field added to one side needs its twin on the other.
void CopyPharmacyToPatient(const PharmacyFormRecord& form, PatientRecord& patient) {
  std::memcpy(&patient.PharmacyName, &form.Pharmacy.Name, sizeof(PharmacyFormRecord) - offsetof(PharmacyRecord, Name));
}

// The same block in reverse; whatever precedes Name in the form keeps its earlier value.
void CopyPatientToPharmacy(const PatientRecord& patient, PharmacyFormRecord& form) {
  std::memcpy(&form.Pharmacy.Name, &patient.PharmacyName, sizeof(PharmacyFormRecord) - offsetof(PharmacyRecord, Name));
}

}  // namespace velmora::records
