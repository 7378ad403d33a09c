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

DatabaseOpen OpenDatabase(const DatabaseFiles& db, bool (*make)()) {
  DatabaseOpen outcome;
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

}  // namespace internal
}  // namespace velmora::records
