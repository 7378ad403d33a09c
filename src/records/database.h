// The operations the patient and pharmacy file sets share, written once over a
// description of each database. Private to records/. Every record operation either
// completes or undoes its own steps, so that on false the file set is as it was and
// StoreOk / StoreError describe the failure that stopped it (the store's operations
// return it; the undo steps' own statuses are not kept).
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

// Ends the program after an undo step failed with `status`: the database may now be
// inconsistent, so the user is told and sent to the repair command (exit code 1).
[[noreturn]] void EndAfterUndoFailure(const char* label, const char* repair_command, store::Status status);

DatabaseOpen OpenDatabase(const DatabaseFiles& db, bool (*make)());

// In save mode each add, delete and change is one unit of the store (store/filesets.h):
// a failing step rolls all of it back at once, and a power cut leaves the database as
// before or after it. The undo steps below serve a file set without save mode. Each
// operation that fails leaves the status of the step that stopped it (not of its undo)
// in the store's numbers, where its callers read it.

// Ends the operation's unit after the step that failed with `failure`: what that step
// left (a refusal such as a missing entry rolls back nothing by itself) is undone. The
// failure's status stays; a rollback that could not be made ends the program as a
// failed undo does.
template <typename Record>
bool AbandonUnit(const Database<Record>& db, store::Status failure) {
  const store::Status ended = store::EndUnit(*db.files, false);
  if (!ended.ok()) EndAfterUndoFailure(db.label, db.repair_command, ended);
  store::SetStoreStatus(failure);
  if (failure.code() == store::kJournalReplayFailed) EndAfterUndoFailure(db.label, db.repair_command, failure);
  return false;
}

// Writes and commits the unit; false (the database as before) when that failed and was
// rolled back.
template <typename Record>
bool KeepUnit(const Database<Record>& db) {
  const store::Status ended = store::EndUnit(*db.files, true);
  if (ended.ok()) return true;
  if (ended.code() != store::kUnitRolledBack) EndAfterUndoFailure(db.label, db.repair_command, ended);
  return false;
}

// Keys first..last of `record` for record n removed (add = false) or added; the first
// failing store call ends the program.
template <typename Record>
void UndoKeys(const Database<Record>& db, const Record& record, RecordNumber n, int first, int last, bool add) {
  for (int k = first; k <= last; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    const std::string key = db.key(record, key_number);
    const store::Status undone =
        add ? store::AddKey(*db.files, key_number, n, key) : store::DeleteKey(*db.files, key_number, n, key);
    if (!undone.ok()) EndAfterUndoFailure(db.label, db.repair_command, undone);
  }
}

template <typename Record>
bool AddToDatabase(const Database<Record>& db, const Record& given) {
  const Record record = given;
  bool unit = false;
  if (!store::BeginUnit(*db.files, unit).ok()) return false;
  RecordNumber n = 0;
  if (const store::Status added = store::AddRecord(*db.files, n, &record); !added.ok())
    return unit ? AbandonUnit(db, added) : false;
  const int keys = store::KeyCount(*db.files);
  for (int k = 1; k <= keys; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    const store::Status keyed = store::AddKey(*db.files, key_number, n, db.key(record, key_number));
    if (keyed.ok()) continue;
    if (unit) return AbandonUnit(db, keyed);
    UndoKeys(db, record, n, 1, k - 1, false);
    if (const store::Status deleted = store::DeleteRecord(*db.files, n); !deleted.ok())
      EndAfterUndoFailure(db.label, db.repair_command, deleted);
    store::SetStoreStatus(keyed);
    return false;
  }
  return !unit || KeepUnit(db);
}

// `report` runs, with the failure, after a key could not be removed and the earlier ones
// were put back.
template <typename Record, typename Report>
bool DeleteFromDatabase(const Database<Record>& db, const Record& given, RecordNumber n, Report report) {
  const Record record = given;
  if (!store::SlotInUse(&record)) return false;
  bool unit = false;
  if (!store::BeginUnit(*db.files, unit).ok()) return false;
  const int keys = store::KeyCount(*db.files);
  for (int k = 1; k <= keys; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    const std::string key = db.key(record, key_number);
    const store::Status removed = store::DeleteKey(*db.files, key_number, n, key);
    if (removed.ok()) continue;
    if (unit) {
      AbandonUnit(db, removed);
    } else {
      UndoKeys(db, record, n, 1, k - 1, true);
      store::SetStoreStatus(removed);
    }
    report(removed, key, n);
    return false;
  }
  const store::Status deleted = store::DeleteRecord(*db.files, n);
  if (deleted.ok()) return !unit || KeepUnit(db);
  if (unit) return AbandonUnit(db, deleted);
  // The record is still in its slot: give it its keys back so every index reaches it.
  UndoKeys(db, record, n, 1, keys, true);
  store::SetStoreStatus(deleted);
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
  bool unit = false;
  if (!store::BeginUnit(*db.files, unit).ok()) return false;
  const auto roll_back = [&](store::Status failure) {
    if (unit) return AbandonUnit(db, failure);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (step->new_added) {
        const store::Status undone = store::DeleteKey(*db.files, step->k, n, step->new_key);
        if (!undone.ok()) EndAfterUndoFailure(db.label, db.repair_command, undone);
      }
      if (step->old_removed) {
        const store::Status undone = store::AddKey(*db.files, step->k, n, step->old_key);
        if (!undone.ok()) EndAfterUndoFailure(db.label, db.repair_command, undone);
      }
    }
    store::SetStoreStatus(failure);
    return false;
  };
  const int keys = store::KeyCount(*db.files);
  for (int k = 1; k <= keys; ++k) {
    const auto key_number = static_cast<KeyNumber>(k);
    Step step{key_number, db.key(old_record, key_number), db.key(new_record, key_number)};
    if (step.old_key == step.new_key) continue;
    steps.push_back(step);
    const store::Status removed = store::DeleteKey(*db.files, key_number, n, step.old_key);
    if (removed.ok())
      steps.back().old_removed = true;
    else if (removed.code() != store::kEntryNotFound)
      return roll_back(removed);
    if (const store::Status added = store::AddKey(*db.files, key_number, n, step.new_key); !added.ok())
      return roll_back(added);
    steps.back().new_added = true;
  }
  const store::Status written = store::PutRecord(*db.files, n, &new_record);
  if (written.ok()) return !unit || KeepUnit(db);
  if (unit) return AbandonUnit(db, written);
  // A write that failed may have reached the slot in part, or whole without its commit:
  // the old record goes back before its keys do.
  if (const store::Status restored = store::PutRecord(*db.files, n, &old_record); !restored.ok())
    EndAfterUndoFailure(db.label, db.repair_command, restored);
  return roll_back(written);
}

// The entry of index k beside (key, n), forward or back. With `wrap` the step past
// either end goes on at the other: the store answers the end of the index once and
// then stands before its first entry (after its last), so the same step again gives it.
bool StepEntry(FileSet files, RecordNumber& n, KeyNumber k, std::string& key, bool forward, bool wrap);

template <typename Record>
bool StepInDatabase(const Database<Record>& db, Record& record, RecordNumber& n, KeyNumber k, std::string& key,
                    bool forward) {
  if (!StepEntry(*db.files, n, k, key, forward, true)) return false;
  return store::GetRecord(*db.files, n, &record).ok();
}

template <typename Record>
bool SearchInDatabase(const Database<Record>& db, Record& record, RecordNumber& n, KeyNumber k, std::string& key) {
  n = 0;
  if (!store::SearchKey(*db.files, k, n, key).ok()) return false;
  return store::GetRecord(*db.files, n, &record).ok();
}

}  // namespace velmora::records::internal
