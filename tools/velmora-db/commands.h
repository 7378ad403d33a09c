// velmora-db's commands on the practice's databases in the current directory (the
// tool changes into -C DIR first). Each prints its report on standard output, its
// refusals on standard error with "velmora-db: ", and returns the exit status.
#pragma once

#include <string>

#include "tools/velmora-db/databases.h"

namespace velmora::db {

// 0 clean, 1 damaged, 2 cannot be opened (for "all": the worst of the two).
int RunDatabaseCheck(const std::string& which);
// FILE empty: standard output. 0 done, 1 done with records that would not come back as
// stored (each named on standard error), 2 nothing written. `spreadsheet_safe` writes
// the spreadsheet-safe form of every field (csv.h); without it, the rows that a
// spreadsheet would run as formulas are counted and named on standard error.
int RunExport(const DatabaseInfo& db, const std::string& file, bool spreadsheet_safe);
// 0 every row added, 1 some rows skipped or the import stopped, 2 nothing added (a
// file with no rows after its header adds nothing and answers 0), 128 + N stopped
// between two rows by signal N (SIGINT, SIGTERM, SIGHUP; stop_signals.h).
// `spreadsheet_safe` reads every field in the spreadsheet-safe form (csv.h).
int RunImport(const DatabaseInfo& db, const std::string& file, bool spreadsheet_safe);
// Replays the unfinished journal of "patients", "pharmacies" or "all" (undoing the
// change it belongs to) and checks the database. 0 clean afterwards, 1 cannot be
// replayed or damaged, 2 not there or in use.
int RunRecover(const std::string& which);
// 0 rebuilt and clean, 1 rebuilt but not clean or failed, 2 not started.
int RunRebuild(const DatabaseInfo& db);

// True when standard error is a terminal (the progress bar is drawn there).
bool ShowProgress();

}  // namespace velmora::db
