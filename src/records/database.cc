#include "records/database.h"

#include <cstdlib>
#include <iostream>

#include "platform/clock.h"
#include "platform/dos_files.h"

namespace velmora::records {

std::ostream* ConsoleOutput = &std::cout;
std::istream* ConsoleInput = &std::cin;

void EndAfterOpenFailure(const DatabaseOpen& outcome) {
  std::cout << outcome.failure_line << std::endl;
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
  std::cout << "The " << label << " could not undo a failed change: status " << status << " ("
            << store::StatusMeaning(status) << "). Repair it with: " << repair_command << std::endl;
  std::exit(1);
}

std::string OpenFailureLine(const char* label, const char* file_name, const char* repair_command) {
  const int status = store::StoreError;
  std::string line = std::string("Cannot open the ") + label + " \"" + file_name + "\": status " +
                     std::to_string(status) + " (" + store::StatusMeaning(status) + ")";
  if (store::StoreDosError == platform::kDosSharingViolation) line += ", it is in use by another program";
  else if (store::StoreDosError == platform::kDosAccessDenied) line += ", access denied";
  line += ". Nothing was changed. Repair it with: ";
  line += repair_command;
  return line;
}

DatabaseOpen OpenDatabase(FileSet& files, const char* file_name, const char* label, const char* creating_message,
                          const char* repair_command, bool (*make)()) {
  DatabaseOpen outcome;
  for (;;) {
    store::OpenFileSet(files, file_name, false, false, true, false);
    if (store::StoreOk) {
      outcome.opened = true;
      return outcome;
    }
    // A database made a moment ago that still does not open is a failure like any other.
    if (outcome.created || !NotMadeYet(file_name)) break;
    if (!make()) break;
    *ConsoleOutput << creating_message << std::endl;
    platform::WaitMs(2000);
    outcome.created = true;
  }
  outcome.failure_line = OpenFailureLine(label, file_name, repair_command);
  return outcome;
}

}  // namespace internal
}  // namespace velmora::records
