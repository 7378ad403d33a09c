// The operations the patient and pharmacy file sets share, written once over a
// description of each database. Private to records/. Every record operation either
// completes or undoes its own steps, so that on false the file set is as it was and
// StoreOk / StoreError describe the failure that stopped it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "records/records.h"

namespace velmora::records::internal {

struct DatabaseFiles {
  FileSet* files;
  const char* file_name;         // base name in the current directory
  const char* label;             // "patient database"
  const char* creating_message;  // written when a new one is made
  const char* repair_command;
};

template <typename Record>
struct Database : DatabaseFiles {
  std::string (*key)(const Record&, KeyNumber);
};

// The engine-wide status of a failure, kept across the undo steps that follow it.
struct SavedStatus {
  int16_t error = store::StoreError;
  int16_t dos_error = store::StoreDosError;
  int16_t dos_function = store::StoreDosFunction;
  void Restore() const {
    store::StoreOk = false;
    store::StoreError = error;
    store::StoreDosError = dos_error;
    store::StoreDosFunction = dos_function;
  }
};

// Ends the program after an undo step failed: the database may now be inconsistent,
// so the user is told and sent to the repair command (exit code 1).
[[noreturn]] void EndAfterUndoFailure(const char* label, const char* repair_command);

DatabaseOpen OpenDatabase(const DatabaseFiles& db, bool (*make)());

// In save mode each add, delete and change is one unit of the store (store/filesets.h):
// a failing step rolls all of it back at once, and a power cut leaves the database as
// before or after it. The undo steps below serve a file set without save mode.

// Ends the operation's unit after a failure: what the failing step left (a refusal such
// as a missing entry rolls back nothing by itself) is undone. The failure's status
// stays; a rollback that could not be made ends the program as a failed undo does.
template <typename Record>
bool AbandonUnit(const Database<Record>& db) {
  const SavedStatus failure;
  store::EndUnit(*db.files, false);
  const bool undone = store::StoreOk && failure.error != store::kJournalReplayFailed;
  if (store::StoreOk) failure.Restore();
  if (!undone) EndAfterUndoFailure(db.label, db.repair_command);
  return false;
}

// Writes and commits the unit; false (the database as before) when that failed and was
// rolled back.
template <typename Record>
bool KeepUnit(const Database<Record>& db) {
  store::EndUnit(*db.files, true);
  if (store::StoreOk) return true;
  if (store::StoreError != store::kUnitRolledBack) EndAfterUndoFailure(db.label, db.repair_command);
  return false;
}

// Keys first..last of `record` for record n removed (add = false) or added; the first
// failing store call ends the program.
template <typename Record>
void UndoKeys(const Database<Record>& db, const Record& record, RecordNumber n, int first, int last, bool add) {
  for (int k = first; k <= last; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    const std::string key = db.key(record, key_number);
    if (add)
      store::AddKey(*db.files, key_number, n, key);
    else
      store::DeleteKey(*db.files, key_number, n, key);
    if (!store::StoreOk) EndAfterUndoFailure(db.label, db.repair_command);
  }
}

template <typename Record>
bool AddToDatabase(const Database<Record>& db, const Record& given) {
  const Record record = given;
  const bool unit = store::BeginUnit(*db.files);
  if (!store::StoreOk) return false;
  RecordNumber n = 0;
  store::AddRecord(*db.files, n, &record);
  if (!store::StoreOk) return unit ? AbandonUnit(db) : false;
  const int keys = store::KeyCount(*db.files);
  for (int k = 1; k <= keys; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    store::AddKey(*db.files, key_number, n, db.key(record, key_number));
    if (store::StoreOk) continue;
    if (unit) return AbandonUnit(db);
    const SavedStatus failure;
    UndoKeys(db, record, n, 1, k - 1, false);
    store::DeleteRecord(*db.files, n);
    if (!store::StoreOk) EndAfterUndoFailure(db.label, db.repair_command);
    failure.Restore();
    return false;
  }
  return !unit || KeepUnit(db);
}

// `report` runs after a key could not be removed and the earlier ones were put back.
template <typename Record, typename Report>
bool DeleteFromDatabase(const Database<Record>& db, const Record& given, RecordNumber n, Report report) {
  const Record record = given;
  if (record.DeletedLink != 0) return false;
  const bool unit = store::BeginUnit(*db.files);
  if (!store::StoreOk) return false;
  const int keys = store::KeyCount(*db.files);
  for (int k = 1; k <= keys; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    const std::string key = db.key(record, key_number);
    store::DeleteKey(*db.files, key_number, n, key);
    if (store::StoreOk) continue;
    if (unit) {
      AbandonUnit(db);
    } else {
      const SavedStatus failure;
      UndoKeys(db, record, n, 1, k - 1, true);
      failure.Restore();
    }
    report(key, n);
    return false;
  }
  store::DeleteRecord(*db.files, n);
  if (store::StoreOk) return !unit || KeepUnit(db);
  if (unit) return AbandonUnit(db);
  // The record is still in its slot: give it its keys back so every index reaches it.
  const SavedStatus failure;
  UndoKeys(db, record, n, 1, keys, true);
  failure.Restore();
  return false;
}

// Keys that differ are replaced; the rollback undoes exactly the index steps taken (an
// old entry that was already missing is not added back), then the slot is left alone.
template <typename Record>
bool ChangeInDatabase(const Database<Record>& db, const Record& given_new, const Record& given_old, RecordNumber n) {
  const Record new_record = given_new;
  const Record old_record = given_old;
  struct Step {
    KeyNumber k;
    std::string old_key, new_key;
    bool old_removed = false, new_added = false;
  };
  std::vector<Step> steps;
  const bool unit = store::BeginUnit(*db.files);
  if (!store::StoreOk) return false;
  const auto roll_back = [&] {
    if (unit) return AbandonUnit(db);
    const SavedStatus failure;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (step->new_added) {
        store::DeleteKey(*db.files, step->k, n, step->new_key);
        if (!store::StoreOk) EndAfterUndoFailure(db.label, db.repair_command);
      }
      if (step->old_removed) {
        store::AddKey(*db.files, step->k, n, step->old_key);
        if (!store::StoreOk) EndAfterUndoFailure(db.label, db.repair_command);
      }
    }
    failure.Restore();
    return false;
  };
  const int keys = store::KeyCount(*db.files);
  for (int k = 1; k <= keys; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    Step step{key_number, db.key(old_record, key_number), db.key(new_record, key_number)};
    if (step.old_key == step.new_key) continue;
    steps.push_back(step);
    store::DeleteKey(*db.files, key_number, n, step.old_key);
    if (store::StoreOk)
      steps.back().old_removed = true;
    else if (store::StoreError != store::kEntryNotFound)
      return roll_back();
    store::AddKey(*db.files, key_number, n, step.new_key);
    if (!store::StoreOk) return roll_back();
    steps.back().new_added = true;
  }
  store::PutRecord(*db.files, n, &new_record);
  if (store::StoreOk) return !unit || KeepUnit(db);
  if (unit) return AbandonUnit(db);
  // A write that failed may have reached the slot in part, or whole without its commit:
  // the old record goes back before its keys do.
  const SavedStatus failure;
  store::PutRecord(*db.files, n, &old_record);
  if (!store::StoreOk) EndAfterUndoFailure(db.label, db.repair_command);
  failure.Restore();
  return roll_back();
}

// The entry of index k beside (key, n), forward or back. With `wrap` the step past
// either end goes on at the other: the store answers the end of the index once and
// then stands before its first entry (after its last), so the same step again gives it.
bool StepEntry(FileSet files, RecordNumber& n, KeyNumber k, std::string& key, bool forward, bool wrap);

template <typename Record>
bool StepInDatabase(const Database<Record>& db, Record& record, RecordNumber& n, KeyNumber k, std::string& key,
                    bool forward) {
  if (!StepEntry(*db.files, n, k, key, forward, true)) return false;
  store::GetRecord(*db.files, n, &record);
  return store::StoreOk;
}

template <typename Record>
bool SearchInDatabase(const Database<Record>& db, Record& record, RecordNumber& n, KeyNumber k, std::string& key) {
  n = 0;
  store::SearchKey(*db.files, k, n, key);
  if (!store::StoreOk) return false;
  store::GetRecord(*db.files, n, &record);
  return store::StoreOk;
}

}  // namespace velmora::records::internal
