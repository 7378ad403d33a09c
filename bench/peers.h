// The sides of the benchmark beyond the store's round and SQLite's as it always ran
// (workload.h): SQLite set up as the store is (every page read through a memory map,
// its files locked while open), LMDB, the import of a file of rows and the check of a
// whole database on every engine, and the time of one sync of the disk. Each side runs
// in a fresh child of the benchmark and fills a RoundFigures; nothing here throws.
#pragma once

#include <memory>
#include <string>

#include "bench/workload.h"

namespace velmora::bench {

// SQLite like for like: `PRAGMA mmap_size` as large as it takes and
// `locking_mode=EXCLUSIVE`, otherwise the same table, indexes and statements.
enum SqliteLikeWork {
  kLikeBulkInsert,      // one transaction, rollback journal, synchronous=FULL
  kLikeRowInsert,       // a transaction a row, WAL, synchronous=NORMAL (a database of its own)
  kLikeLookup,          // autocommit (the lock is held already)
  kLikeScanByName,
  kLikeScanByDate,
  kLikeWalInsert,       // a transaction a row, WAL, synchronous=FULL
  kLikeWalDelete,
  kLikeExtraInsert,     // a transaction a row, rollback journal, synchronous=EXTRA
  kLikeExtraDelete,
  kLikeBulkDelete,      // one transaction
  kLikeRowDelete,       // a transaction a row, WAL, synchronous=NORMAL (the database of kLikeRowInsert)
  kLikeCreateIndexes,
  kSqliteLikeWorkCount
};

// LMDB: the calls in one database keyed by record number, the two keys in two
// duplicate-sorted databases (key -> record number), every change of a call with both
// its keys in one write transaction.
enum LmdbWork {
  kLmdbPlainAdd,        // a transaction a call, MDB_NOSYNC
  kLmdbLookup,          // a read transaction a lookup
  kLmdbWalkByName,      // one read transaction
  kLmdbWalkByDate,
  kLmdbDurableAdd,      // a transaction a call, synced at commit
  kLmdbDurableDelete,
  kLmdbPlainDelete,     // a transaction a call, MDB_NOSYNC
  kLmdbRebuild,         // both indexes emptied and built again from the calls, one transaction
  kLmdbWorkCount
};

// The import and the check, each in a child of its own (so that the check's peak
// memory is its own): the import fills kImportRows, the check kCheckWhole.
enum ImportCheckWork { kImportRows, kCheckWhole, kImportCheckWorkCount };

static_assert(static_cast<int>(kSqliteLikeWorkCount) <= kWorkSlots && static_cast<int>(kLmdbWorkCount) <= kWorkSlots);

void RunSqliteLikeForLikeSide(const Plan& plan, RoundFigures& figures);
void RunSqliteImport(const Plan& plan, RoundFigures& figures);
void RunSqliteCheck(const Plan& plan, RoundFigures& figures);
// What `PRAGMA mmap_size` came to (SQLite caps it at its build's maximum).
long long SqliteMapLimit();

// The store's import and check are velmora-db's own commands, run in the side's
// directory on the program's page buffer.
void RunStoreImport(const Plan& plan, bool expanded_memory, RoundFigures& figures);
void RunStoreCheck(const Plan& plan, bool expanded_memory, RoundFigures& figures);

// False where the benchmark was built without LMDB; its sides then only report that.
bool LmdbBuilt();
const char* LmdbVersion();
void RunLmdbSide(const Plan& plan, RoundFigures& figures);
void RunLmdbImport(const Plan& plan, RoundFigures& figures);
void RunLmdbCheck(const Plan& plan, RoundFigures& figures);
// Rows an LMDB import puts in one transaction.
inline constexpr int64_t kLmdbImportBatch = 50'000;

// The import's file: a header row and the plan's calls as velmora-db export writes
// them (CallTime the id's second of the day, since a row's time is a time of day).
bool WriteImportRows(const Plan& plan, std::string& error);

// Reads the import's file as velmora-db import does (its CSV reader, its header
// matching and its conversion of a row into a record), for the peers' imports.
class ImportRowReader {
 public:
  ImportRowReader();
  ~ImportRowReader();
  ImportRowReader(const ImportRowReader&) = delete;
  ImportRowReader& operator=(const ImportRowReader&) = delete;
  // Opens `path` and reads its header; false with `error`.
  bool Open(const std::string& path, std::string& error);
  // The next row as a record; false at the end, or with `error` set for a row that is
  // not a call.
  bool Next(records::PatientRecord& record, std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One sync of the disk: `count` times a 512-byte write over the start of a small file
// in `directory`, each followed by fdatasync, each timed (Measure's p10 and p90).
bool MeasureOneSync(const std::string& directory, int64_t count, Measure& measure, std::string& error);

}  // namespace velmora::bench
