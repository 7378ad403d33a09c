#include "records/database.h"

#include <cstdlib>
#include <iostream>

#include "platform/clock.h"
#include "platform/dos_files.h"

namespace velmora::records {

std::ostream* ConsoleOutput = &std::cout;
std::istream* ConsoleInput = &std::cin;

namespace {

void WriteLineAndExit(const std::string& line) {
  std::cout << line << std::endl;
  std::exit(1);
}

}  // namespace

void (*EndProgramWithLine)(const std::string& line) = &WriteLineAndExit;

SaveFile SaveFileOf(std::string_view name) {
  const std::string save = store::ForceExtension(name, "SAV");
  platform::DosHandle handle = -1;
  const uint16_t code = platform::DosOpen(save.c_str(), platform::kAccessRead, platform::FileLock::kShared, &handle);
  if (handle >= 0) platform::DosClose(handle);
  uint16_t attributes = 0;
  const bool data_there =
      platform::DosGetAttributes(store::ForceExtension(name, "DAT").c_str(), &attributes) == platform::kDosOk;
  platform::TakeDriveNotReady();
  if (code == platform::kDosSharingViolation) return SaveFile::kRebuildRunning;
  // Anything at the name but a file nobody holds (a folder, a link, a file that cannot be
  // read) is still no database: it is taken for a save file, so that nothing is made
  // over it and the rebuild, which refuses what it cannot read, says what is wrong.
  if (code == platform::kDosFileNotFound || code == platform::kDosPathNotFound) return SaveFile::kNone;
  return data_there ? SaveFile::kBesideDatabase : SaveFile::kRebuildUnfinished;
}

int LastStoreError() { return store::StoreError; }

void EndAfterOpenFailure(const DatabaseOpen& outcome) {
  EndProgramWithLine(outcome.failure_line);
  std::exit(1);
}

namespace internal {

namespace {

bool FileExists(const std::string& path) {
  uint16_t attributes = 0;
  const bool exists = platform::DosGetAttributes(path.c_str(), &attributes) == platform::kDosOk;
  platform::TakeDriveNotReady();
  return exists;
}

// A database "does not exist yet" only when neither its data file nor the save file
// of an interrupted rebuild is there; anything else is a database that failed to open
// and must be left alone.
bool NotMadeYet(const char* file_name) {
  return !FileExists(store::ForceExtension(file_name, "DAT")) && !FileExists(store::ForceExtension(file_name, "SAV"));
}

}  // namespace

void EndAfterUndoFailure(const char* label, const char* repair_command) {
  const int status = store::StoreError;
  EndProgramWithLine(std::string("The ") + label + " could not undo a failed change: status " +
                     std::to_string(status) + " (" + store::StatusMeaning(status) + "). Repair it with: " +
                     repair_command);
  std::exit(1);
}

// The one line that tells the user why the database cannot be used and what to do;
// `doing` is what failed ("open", "create"). Only damage is sent to the repair command:
// a database held by another program is closed there, and one that could not be made
// has nothing to repair (a failed make leaves no file).
std::string FailureLine(const DatabaseFiles& db, const char* doing) {
  const int status = store::StoreError;
  const std::string line = std::string("Cannot ") + doing + " the " + db.label + " \"" + db.file_name + "\": ";
  const std::string coded = "status " + std::to_string(status) + " (" + store::StatusMeaning(status, store::StoreDosError) + ")";
  if (store::StoreDosError == platform::kDosSharingViolation)
    return line + "it is in use by another program (" + coded +
           "). Nothing was changed. Close the other Velmora or velmora-db, then start Velmora again.";
  const std::string denied = store::StoreDosError == platform::kDosAccessDenied ? ", access denied" : "";
  if (std::string(doing) == "create")
    return line + coded + denied +
           ". Nothing was made. Make room on the disk and check that the folder can be written, then start Velmora "
           "again.";
  return line + coded + denied + ". Nothing was changed. Repair it with: " + db.repair_command;
}

// The line for a database that a rebuild has taken: running, or not finished.
std::string RebuildLine(const DatabaseFiles& db, SaveFile save) {
  // What the store says of the files as they are, for the line: a read-only open changes
  // nothing (it makes no journal), and fails where the data file is missing.
  store::FileSet probe = nullptr;
  store::OpenFileSet(probe, db.file_name, true, true, false, false);
  std::string start = std::string("Cannot open the ") + db.label + " \"" + db.file_name + "\": ";
  if (store::StoreOk) {
    store::CloseFileSet(probe);
  } else {
    const int status = store::StoreError;
    start += "status " + std::to_string(status) + " (" + store::StatusMeaning(status) + "), ";
  }
  const std::string save_file = store::ForceExtension(db.file_name, "SAV");
  if (save == SaveFile::kRebuildRunning)
    return start + "it is being rebuilt by another program (" + save_file +
           " is in use). Nothing was changed. Wait for the rebuild to end; if the " + db.label +
           " is still refused, finish the rebuild with: " + db.repair_command;
  return start + "its rebuild was not finished, and its records are in " + save_file +
         " alone. Nothing was changed. Finish the rebuild with: " + db.repair_command;
}

DatabaseOpen OpenDatabase(const DatabaseFiles& db, bool (*make)()) {
  DatabaseOpen outcome;
  // A call stored in a database whose rebuild is not finished would be thrown away when
  // the rebuild is finished from the save file: such a database is not opened at all.
  if (const SaveFile save = SaveFileOf(db.file_name);
      save == SaveFile::kRebuildRunning || save == SaveFile::kRebuildUnfinished) {
    outcome.failure_line = RebuildLine(db, save);
    return outcome;
  }
  for (;;) {
    store::OpenFileSet(*db.files, db.file_name, false, false, true, false);
    if (store::StoreOk) {
      outcome.opened = true;
      return outcome;
    }
    // A database made a moment ago that still does not open is a failure like any other.
    if (outcome.created || !NotMadeYet(db.file_name)) break;
    if (!make()) {
      outcome.failure_line = FailureLine(db, "create");
      return outcome;
    }
    *ConsoleOutput << db.creating_message << std::endl;
    platform::WaitMs(2000);
    outcome.created = true;
  }
  outcome.failure_line = FailureLine(db, "open");
  return outcome;
}

bool StepEntry(FileSet files, RecordNumber& n, KeyNumber k, std::string& key, bool forward, bool wrap) {
  const int end = forward ? store::kEndOfIndex : store::kStartOfIndex;
  for (int tries = wrap ? 2 : 1; tries > 0; --tries) {
    if (forward)
      store::NextKey(files, k, n, key);
    else
      store::PrevKey(files, k, n, key);
    if (store::StoreOk || store::StoreError != end) break;
  }
  return store::StoreOk;
}

}  // namespace internal
}  // namespace velmora::records
