// The check of a whole database: the record store's integrity check of its files, and
// then the records against their indexes: every record in use has exactly the keys
// its key builder gives in every index, and no entry points to a free or missing
// slot. It only reads; damage of any kind is a line of the report, never a crash.
#pragma once

#include <string>
#include <vector>

#include "store/filesets.h"
#include "tools/velmora-db/databases.h"

namespace velmora::db {

struct DatabaseReport {
  int exit_code = 0;                  // 0 clean, 1 damaged, 2 cannot be opened
  std::vector<std::string> problems;  // one line each, without the database's name
  // Lines about the files beside the database (a save file an earlier rebuild left),
  // printed before the summary; any of them makes the exit code 1.
  std::vector<std::string> notes;
  std::string summary;                // one line, without the database's name or the advice
  std::string advice;                 // what to do about damage ("repair it with: ..."), or empty
  int32_t records = 0;
  int32_t newest_call = -1;           // the latest CallDate held, as a day number; -1 none
};

// Checks database `db` under `name` (its file name, or the same in another folder).
// The store must be started; `progress` draws a bar where the output is a terminal.
DatabaseReport CheckDatabase(const DatabaseInfo& db, const std::string& name, bool progress);

// The records of an open file set against its indexes (the files' structure checked
// clean already); one line per problem. `newest_call`, when given, gets the latest
// call date a record in use holds (a day number; -1 when none holds one).
std::vector<std::string> CheckRecordKeys(store::FileSet fs, const DatabaseInfo& db, bool progress,
                                         int32_t* newest_call = nullptr);

// Prints a report: each problem and the summary with its advice, each line led by the
// file name.
void PrintReport(const DatabaseInfo& db, const DatabaseReport& report);
// The same for a copy of a database that is not the working one (a backup's): each
// line led by `label`, and no advice, which would be the working database's.
void PrintCopyReport(const std::string& label, const DatabaseReport& report);

}  // namespace velmora::db
