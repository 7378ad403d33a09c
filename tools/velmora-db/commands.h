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
// stored (each named on standard error), 2 nothing written.
int RunExport(const DatabaseInfo& db, const std::string& file);
// 0 every row added, 1 some rows skipped or the import stopped, 2 nothing added.
int RunImport(const DatabaseInfo& db, const std::string& file);
// 0 rebuilt and clean, 1 rebuilt but not clean or failed, 2 not started.
int RunRebuild(const DatabaseInfo& db);

// True when standard error is a terminal (the progress bar is drawn there).
bool ShowProgress();

}  // namespace velmora::db
