/*
 * Opens one file set read-only, prints what the store's structural check finds on standard output,
 * and turns the result into an exit status. The set is closed before the store is shut down,
 * because the summary still reads its index and record counts from the open set.
 */
#include <iostream>
#include <string>

#include "store/filesets.h"
#include "store/integrity.h"
#include "tools/velmora-db/examine.h"
#include "tools/velmora-db/open_read_only.h"

namespace velmora::db {

int RunCheck(const char* name) {
  store::FileSet fs = nullptr;
  const int opened = OpenReadOnly(name, fs, std::cout);
  if (opened == kUnfinishedJournal) {
    std::cout << "journal: an operation is unfinished (the next open in save mode replays it)\n"
              << name << ": damaged, 1 problem found\n";
    store::ExitStore();
    return 1;
  }
  if (opened == kRefusedAsDamaged) {
    std::cout << name << ": damaged, its headers cannot be accepted\n";
    return 1;
  }
  // Any other non-zero code goes back to the caller as it is, and nothing is printed for it here.
  if (opened != 0) return opened;
  const store::IntegrityReport report = store::CheckFileSet(fs);
  for (const std::string& line : report.problems) std::cout << line << '\n';
  if (report.Clean()) {
    std::cout << name << ": clean, " << report.entries << " entries in " << store::KeyCount(fs) << " indexes, "
              << store::UsedRecords(fs) << " records\n";
  } else {
    std::cout << name << ": damaged, " << report.problems.size() << " problem"
              << (report.problems.size() == 1 ? "" : "s") << " found\n";
  }
  store::CloseFileSet(fs);
  store::ExitStore();
  return report.Clean() ? 0 : 1;
}

}  // namespace velmora::db
