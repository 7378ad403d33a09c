// SQLite's sides: the same calls in a table (id, name, date, body) with an index on
// each key, through prepared statements, over a file layer that wraps SQLite's own and
// counts its calls (the nearest thing to our system-call counts). The round as the
// benchmark always ran it, the round like for like, the import and the check.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "bench/workload.h"

namespace velmora::bench {
namespace {

namespace rec = velmora::records;

// ---- The counting file layer ------------------------------------------------------

struct {
  // Includes the syncs, as Sync raises both counters. Timed sets both to zero through the reset it
  // passes to TimeWork.
  uint64_t calls = 0;
  uint64_t syncs = 0;
} layer_counts;
// Set by InstallCountingLayer before a file is opened through the wrapper; the functions below use
// it without a check.
sqlite3_vfs* real_vfs = nullptr;

// Our file object: the wrapper's header, then the real layer's file.
struct CountedFile {
  // Must stay the first member: SQLite passes a sqlite3_file*, and RealOf casts that same address
  // to CountedFile*.
  sqlite3_file base;
  // The real layer's file object lies directly behind this header, in the one block SQLite
  // allocates. counted_vfs.szOsFile asks for room for both.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// The real file must start where its own alignment allows.
static_assert(sizeof(CountedFile) % alignof(std::max_align_t) == 0 || sizeof(CountedFile) % 8 == 0);

sqlite3_file* RealOf(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->Real(); }
// Looked up in the real file at each call, not kept globally, because a layer may give different
// files different method tables.
const sqlite3_io_methods* Methods(sqlite3_file* f) { return RealOf(f)->pMethods; }

// Calls that reach the disk or the kernel's locks are counted; the rest are not.
int Close(sqlite3_file* f) {
  ++layer_counts.calls;
  return Methods(f)->xClose(RealOf(f));
}
int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  ++layer_counts.calls;
  return Methods(f)->xRead(RealOf(f), buffer, amount, offset);
}
int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  ++layer_counts.calls;
  return Methods(f)->xWrite(RealOf(f), buffer, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  ++layer_counts.calls;
  return Methods(f)->xTruncate(RealOf(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  ++layer_counts.calls;
  ++layer_counts.syncs;
  return Methods(f)->xSync(RealOf(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  ++layer_counts.calls;
  return Methods(f)->xFileSize(RealOf(f), size);
}
int Lock(sqlite3_file* f, int level) {
  ++layer_counts.calls;
  return Methods(f)->xLock(RealOf(f), level);
}
int Unlock(sqlite3_file* f, int level) {
  ++layer_counts.calls;
  return Methods(f)->xUnlock(RealOf(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  ++layer_counts.calls;
  return Methods(f)->xCheckReservedLock(RealOf(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) { return Methods(f)->xFileControl(RealOf(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Methods(f)->xSectorSize(RealOf(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Methods(f)->xDeviceCharacteristics(RealOf(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  ++layer_counts.calls;
  return Methods(f)->xShmMap(RealOf(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  ++layer_counts.calls;
  return Methods(f)->xShmLock(RealOf(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Methods(f)->xShmBarrier(RealOf(f)); }
int ShmUnmap(sqlite3_file* f, int erase) {
  ++layer_counts.calls;
  return Methods(f)->xShmUnmap(RealOf(f), erase);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Methods(f)->xFetch(RealOf(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) { return Methods(f)->xUnfetch(RealOf(f), offset, page); }

const sqlite3_io_methods kCountedMethods = {
    3,        Close,   Read,     Write,  Truncate, Sync,     FileSize, Lock,     Unlock,
    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
    ShmUnmap, Fetch,   Unfetch};

// Opens the real file inside the block SQLite allocated for ours, then gives our header the
// counting methods. If the real open leaves its methods null, ours stay null too, and SQLite won't
// call xClose on the file.
int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  ++layer_counts.calls;
  sqlite3_file* real = RealOf(f);
  const int rc = real_vfs->xOpen(real_vfs, name, real, flags, out_flags);
  // SQLite closes only a file whose methods are set.
  f->pMethods = real->pMethods != nullptr && real->pMethods->iVersion >= 3 ? &kCountedMethods : nullptr;
  // kCountedMethods declares version 3, so SQLite may call the shared-memory and fetch methods. A
  // real file with an older table has no such entries to forward to; it is closed here, since
  // SQLite will not close a file whose own pMethods is null.
  if (real->pMethods != nullptr && f->pMethods == nullptr) {
    real->pMethods->xClose(real);
    return SQLITE_CANTOPEN;
  }
  return rc;
}
int Delete(sqlite3_vfs*, const char* name, int sync_directory) {
  ++layer_counts.calls;
  return real_vfs->xDelete(real_vfs, name, sync_directory);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  ++layer_counts.calls;
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void DlError(sqlite3_vfs*, int size, char* out) { real_vfs->xDlError(real_vfs, size, out); }
void (*DlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return real_vfs->xDlSym(real_vfs, library, symbol);
}
void DlClose(sqlite3_vfs*, void* library) { real_vfs->xDlClose(real_vfs, library); }
int Randomness(sqlite3_vfs*, int size, char* out) { return real_vfs->xRandomness(real_vfs, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return real_vfs->xSleep(real_vfs, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return real_vfs->xGetLastError(real_vfs, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }

// SQLite keeps the pointer after registration, so the object has static storage.
sqlite3_vfs counted_vfs{};

// Wraps the platform's default file layer. It must succeed before OpenDatabase, which asks for the
// layer by its name. Version 2 is required because CurrentTimeInt64 forwards to a member that
// version 1 lacks.
bool InstallCountingLayer() {
  real_vfs = sqlite3_vfs_find(nullptr);
  if (real_vfs == nullptr || real_vfs->iVersion < 2) return false;
  counted_vfs.iVersion = 2;
  // The size SQLite allocates for a file object: our header plus whatever the real layer needs.
  // With the header alone, the real xOpen would write past the block.
  counted_vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + real_vfs->szOsFile;
  counted_vfs.mxPathname = real_vfs->mxPathname;
  counted_vfs.zName = "velmora-counted";
  counted_vfs.xOpen = Open;
  counted_vfs.xDelete = Delete;
  counted_vfs.xAccess = Access;
  counted_vfs.xFullPathname = FullPathname;
  counted_vfs.xDlOpen = DlOpen;
  counted_vfs.xDlError = DlError;
  counted_vfs.xDlSym = DlSym;
  counted_vfs.xDlClose = DlClose;
  counted_vfs.xRandomness = Randomness;
  counted_vfs.xSleep = Sleep;
  counted_vfs.xCurrentTime = CurrentTime;
  counted_vfs.xGetLastError = GetLastError;
  counted_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 registers the layer without making it the default, so sqlite3_vfs_find(nullptr) keeps
  // returning the real one and the wrapper can't come to wrap itself.
  return sqlite3_vfs_register(&counted_vfs, 0) == SQLITE_OK;
}

// ---- The round ----------------------------------------------------------------------

template <typename Body>
bool Timed(Measure& measure, int64_t operations, Body body) {
  // Hands TimeWork a way to zero the counters, a way to read them and the work itself. Syncs go
  // first in FileLayerCounts: they fill the place that commits have on the store's side.
  return TimeWork(measure, operations, [] { layer_counts = {}; },
                  [] { return FileLayerCounts{layer_counts.syncs, layer_counts.calls}; }, body);
}

// A prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  // The result code isn't looked at here: a failed prepare leaves statement_ null, which the bool
  // conversion reports. Callers test it before they use get().
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  // Finalising a null statement does nothing, so a failed prepare needs no special case. A
  // Statement has to go out of scope before its connection is closed, because sqlite3_close
  // refuses while statements remain.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// How a database is set up. As the benchmark always ran it: SQLite's defaults, every
// read through its page cache, its lock taken and dropped by each transaction. Like for
// like: set up as the store is, every page read through a memory map and the files
// locked for as long as they are open.
enum class Setup { kDefault, kLikeForLike };

// As much as SQLite will map: it caps the setting at its build's maximum.
constexpr const char* kMapAll = "PRAGMA mmap_size=1099511627776";

class PeerRound {
 public:
  PeerRound(const Plan& plan, RoundFigures& figures, Setup setup) : plan_(plan), figures_(figures), setup_(setup) {}
  ~PeerRound() {
    if (db_ != nullptr) sqlite3_close(db_);
  }
  PeerRound(const PeerRound&) = delete;
  PeerRound& operator=(const PeerRound&) = delete;

  void Run() {
    Measure* work = figures_.work;
    if (setup_ == Setup::kDefault) {
      if (!BulkInsert(work[kBulkInsert]) || !RowInsertsWithoutSync() || !Lookups() ||
          !Scan("SELECT body FROM calls ORDER BY name", work[kScanByName]) ||
          !Scan("SELECT body FROM calls ORDER BY date", work[kScanByDate]) ||
          !DurableInsertsAndDeletes("DELETE", "FULL", work[kJournalInsert], work[kJournalDelete]) ||
          !DurableInsertsAndDeletes("WAL", "FULL", work[kWalInsert], work[kWalDelete]) ||
          !BulkDelete(work[kBulkDelete]) || !CreateIndexes(work[kCreateIndexes]))
        return;
    } else {
      if (!BulkInsert(work[kLikeBulkInsert]) || !RowInsertsAndDeletes(work[kLikeRowInsert], work[kLikeRowDelete]) ||
          !LookupsAutocommit(work[kLikeLookup]) ||
          !Scan("SELECT body FROM calls ORDER BY name", work[kLikeScanByName]) ||
          !Scan("SELECT body FROM calls ORDER BY date", work[kLikeScanByDate]) ||
          !DurableInsertsAndDeletes("WAL", "FULL", work[kLikeWalInsert], work[kLikeWalDelete]) ||
          !DurableInsertsAndDeletes("DELETE", "EXTRA", work[kLikeExtraInsert], work[kLikeExtraDelete]) ||
          !BulkDelete(work[kLikeBulkDelete]) || !CreateIndexes(work[kLikeCreateIndexes]))
        return;
    }
  }

  // The import: the file's rows into the indexed table with prepared INSERTs in one
  // transaction, as the sqlite3 shell's .import does, through velmora-db import's own
  // reading of the rows.
  void Import() {
    if (!OpenDatabase(plan_.directory + "/calls.db", &db_)) return;
    Statement insert(db_, kInsert);
    if (!insert) {
      Fail("preparing INSERT");
      return;
    }
    Timed(figures_.work[kImportRows], plan_.calls, [&] {
      ImportRowReader rows;
      std::string error;
      if (!rows.Open(plan_.csv_file, error)) return Fail(error.c_str());
      if (!Exec(db_, "BEGIN")) return false;
      int64_t id = 0;
      while (rows.Next(record_, error)) {
        if (!InsertRecord(db_, insert.get(), ++id)) return false;
      }
      if (!error.empty()) return Fail(error.c_str());
      if (id != plan_.calls) return Fail("reading every row");
      return Exec(db_, "COMMIT");
    });
  }

  // PRAGMA integrity_check of the imported database: its pages, and every index against
  // the table.
  void Check() {
    if (sqlite3_open_v2((plan_.directory + "/calls.db").c_str(), &db_, SQLITE_OPEN_READWRITE, counted_vfs.zName) !=
            SQLITE_OK ||
        !SetUp(db_)) {
      Fail("opening the imported database");
      return;
    }
    Statement check(db_, "PRAGMA integrity_check");
    if (!check) {
      Fail("preparing PRAGMA integrity_check");
      return;
    }
    Timed(figures_.work[kCheckWhole], plan_.calls, [&] {
      if (sqlite3_step(check.get()) != SQLITE_ROW) return Fail("PRAGMA integrity_check");
      const auto* answer = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
      if (answer == nullptr || std::strcmp(answer, "ok") != 0) return Fail("PRAGMA integrity_check (not ok)");
      return true;
    });
  }

 private:
  bool Fail(const char* doing, sqlite3* db = nullptr) {
    sqlite3* about = db != nullptr ? db : db_;
    std::snprintf(figures_.error, sizeof figures_.error, "SQLite: %s failed: %s", doing,
                  about != nullptr ? sqlite3_errmsg(about) : "no database");
    return false;
  }

  bool Exec(sqlite3* db, const char* sql) {
    // The SQL text itself serves as the name of the failed step.
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail(sql, db);
  }

  bool SetUp(sqlite3* db) {
    if (!Exec(db, "PRAGMA journal_mode=DELETE") || !Exec(db, "PRAGMA synchronous=FULL")) return false;
    return setup_ == Setup::kDefault || (Exec(db, "PRAGMA locking_mode=EXCLUSIVE") && Exec(db, kMapAll));
  }

  bool OpenDatabase(const std::string& path, sqlite3** db) {
    if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, counted_vfs.zName) != SQLITE_OK)
      return Fail("opening a database", *db);
    return SetUp(*db) &&
           Exec(*db,
                "CREATE TABLE calls(id INTEGER PRIMARY KEY, name TEXT NOT NULL, date TEXT NOT NULL, body BLOB NOT NULL);"
                "CREATE INDEX calls_name ON calls(name); CREATE INDEX calls_date ON calls(date)");
  }

  // record_ as row `row_id`, its keys as the store makes them.
  bool InsertRecord(sqlite3* db, sqlite3_stmt* insert, int64_t row_id) {
    const std::string name = NameKey(record_);
    const std::string date = DateKey(record_);
    sqlite3_bind_int64(insert, 1, row_id);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, date.data(), static_cast<int>(date.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 4, &record_, sizeof record_, SQLITE_STATIC);
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return done || Fail("INSERT", db);
  }

  // Inserts calls first .. first+count-1 (row id = id + 1, as our record numbers); each
  // one timed in `times` when given.
  bool Insert(sqlite3* db, sqlite3_stmt* insert, int64_t first, int64_t count, OperationTimes* times = nullptr) {
    if (times != nullptr) times->Start();
    for (int64_t id = first; id < first + count; ++id) {
      MakeCall(id, plan_.calls, record_);
      if (!InsertRecord(db, insert, id + 1)) return false;
      if (times != nullptr) times->Lap();
    }
    return true;
  }

  // Deletes rows by id, each its own statement; each one timed in `times` when given.
  template <typename Ids>
  bool DeleteRows(sqlite3* db, sqlite3_stmt* remove, const Ids& ids, OperationTimes* times = nullptr) {
    if (times != nullptr) times->Start();
    for (const int64_t id : ids) {
      sqlite3_bind_int64(remove, 1, id);
      const bool done = sqlite3_step(remove) == SQLITE_DONE;
      sqlite3_reset(remove);
      if (!done) return Fail("DELETE", db);
      if (times != nullptr) times->Lap();
    }
    return true;
  }

  static constexpr const char* kInsert = "INSERT INTO calls(id, name, date, body) VALUES(?1, ?2, ?3, ?4)";
  static constexpr const char* kDelete = "DELETE FROM calls WHERE id = ?1";

  // Row ids of the calls deleted at the end.
  std::vector<int64_t> DeletedRows() const {
    std::vector<int64_t> rows;
    for (const int32_t id : DeletedIds(plan_)) rows.push_back(int64_t{id} + 1);
    return rows;
  }

  bool BulkInsert(Measure& measure) {
    if (!OpenDatabase(plan_.directory + "/calls.db", &db_)) return false;
    Statement insert(db_, kInsert);
    if (!insert) return Fail("preparing INSERT");
    return Timed(measure, plan_.calls, [&] {
      return Exec(db_, "BEGIN") && Insert(db_, insert.get(), 0, plan_.calls) && Exec(db_, "COMMIT");
    });
  }

  // One transaction a row with synchronous=OFF, in a database of its own.
  bool RowInsertsWithoutSync() {
    const std::string path = plan_.directory + "/rows.db";
    sqlite3* rows = nullptr;
    // OpenDatabase has just set FULL, so OFF must come after it. The setting belongs to this
    // connection and doesn't touch db_.
    bool ok = OpenDatabase(path, &rows) && Exec(rows, "PRAGMA synchronous=OFF");
    if (ok) {
      // The block ends the statement's life before sqlite3_close below.
      Statement insert(rows, kInsert);
      ok = insert ? Timed(figures_.work[kRowInsertSyncOff], plan_.calls,
                          [&] { return Insert(rows, insert.get(), 0, plan_.calls); })
                  : Fail("preparing INSERT", rows);
    }
    // Reached after a failure as well: closing a null handle does nothing, and the file is removed
    // either way, so it takes no space during the later steps.
    sqlite3_close(rows);
    std::remove(path.c_str());
    return ok;
  }

  // Like for like with the store's plain adds and deletes, which are each acknowledged
  // on their own and which a killed process does not lose (a power cut may): a
  // transaction a row in WAL with synchronous=NORMAL, in a database of its own.
  bool RowInsertsAndDeletes(Measure& inserts, Measure& deletes) {
    const std::string path = plan_.directory + "/rows.db";
    sqlite3* rows = nullptr;
    bool ok = OpenDatabase(path, &rows) && Exec(rows, "PRAGMA journal_mode=WAL") &&
              Exec(rows, "PRAGMA synchronous=NORMAL");
    if (ok) {
      Statement insert(rows, kInsert);
      Statement remove(rows, kDelete);
      const std::vector<int64_t> deleted = DeletedRows();
      ok = insert && remove ? Timed(inserts, plan_.calls, [&] { return Insert(rows, insert.get(), 0, plan_.calls); }) &&
                                  Timed(deletes, static_cast<int64_t>(deleted.size()),
                                        [&] { return DeleteRows(rows, remove.get(), deleted); })
                            : Fail("preparing INSERT and DELETE", rows);
    }
    sqlite3_close(rows);
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    return ok;
  }

  bool LookUp(sqlite3_stmt* select, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
      // The prefixes outlive the statement's use of them, so SQLite may read the text in place.
      sqlite3_bind_text(select, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
      const int rc = sqlite3_step(select);
      // A prefix beyond the last name finds no row and ends with SQLITE_DONE; that counts as a
      // finished lookup, not as an error.
      if (rc == SQLITE_ROW) {
        const void* body = sqlite3_column_blob(select, 1);
        // The size is checked because the memcpy below takes a full record, whatever length the
        // column has.
        if (body == nullptr || sqlite3_column_bytes(select, 1) != sizeof record_) return Fail("reading a call");
        // The blob pointer is good only until the statement is stepped or reset, so the record is
        // copied out first.
        std::memcpy(&record_, body, sizeof record_);
      } else if (rc != SQLITE_DONE) {
        return Fail("SELECT");
      }
      // Besides allowing the next bind, this ends the read transaction of an autocommit lookup.
      // Without it the lock would stay held from one lookup to the next.
      sqlite3_reset(select);
    }
    return true;
  }

  static constexpr const char* kLookupSql = "SELECT id, body FROM calls WHERE name >= ?1 ORDER BY name LIMIT 1";

  bool Lookups() {
    const std::vector<std::string> prefixes = LookupPrefixes(plan_);
    Statement select(db_, kLookupSql);
    if (!select) return Fail("preparing SELECT");
    return Timed(figures_.work[kLookupAutocommit], plan_.lookups, [&] { return LookUp(select.get(), prefixes); }) &&
           Timed(figures_.work[kLookupInReadTransaction], plan_.lookups, [&] {
             return Exec(db_, "BEGIN") && LookUp(select.get(), prefixes) && Exec(db_, "COMMIT");
           });
  }

  // With the files locked while open, a statement of its own costs no lock: each
  // lookup stands alone, as the store's do.
  bool LookupsAutocommit(Measure& measure) {
    const std::vector<std::string> prefixes = LookupPrefixes(plan_);
    Statement select(db_, kLookupSql);
    if (!select) return Fail("preparing SELECT");
    return Timed(measure, plan_.lookups, [&] { return LookUp(select.get(), prefixes); });
  }

  bool Scan(const char* sql, Measure& measure) {
    Statement scan(db_, sql);
    if (!scan) return Fail("preparing a scan");
    int64_t sum = 0;
    const bool ok = Timed(measure, plan_.calls, [&] {
      int rc;
      // rc is kept after the loop because it tells the end of the rows (SQLITE_DONE) from an error
      // that cut the scan short.
      while ((rc = sqlite3_step(scan.get())) == SQLITE_ROW) {
        const void* body = sqlite3_column_blob(scan.get(), 0);
        if (body == nullptr || sqlite3_column_bytes(scan.get(), 0) != sizeof record_) return Fail("reading a call");
        std::memcpy(&record_, body, sizeof record_);
        // The sum proves that the scan met the whole table: a row left out or read twice would
        // normally make it differ from IdSum. It holds only while the table has exactly the first
        // plan_.calls calls, so scans must come before BulkDelete.
        sum += record_.CallTime;
      }
      return rc == SQLITE_DONE || Fail("a scan");
    });
    if (ok && sum != IdSum(plan_.calls)) return Fail("a scan that missed calls");
    return ok;
  }

  // Each insert and each delete its own transaction, in `journal_mode` with
  // `synchronous`; the database is left in the rollback journal, synchronous=FULL.
  bool DurableInsertsAndDeletes(const char* journal_mode, const char* synchronous, Measure& inserts,
                                Measure& deletes) {
    if (!CommitFilesIn(plan_.directory)) return Fail("committing the files before the durable inserts");
    const std::string mode = std::string("PRAGMA journal_mode=") + journal_mode;
    const std::string sync = std::string("PRAGMA synchronous=") + synchronous;
    if (!Exec(db_, mode.c_str()) || !Exec(db_, sync.c_str())) return false;
    Statement insert(db_, kInsert);
    Statement remove(db_, kDelete);
    if (!insert || !remove) return Fail("preparing INSERT and DELETE");
    const int64_t first = plan_.calls;
    std::vector<int64_t> added(static_cast<size_t>(plan_.durable));
    for (size_t i = 0; i < added.size(); ++i) added[i] = first + static_cast<int64_t>(i) + 1;
    OperationTimes insert_times(plan_.durable), delete_times(plan_.durable);
    const bool ok =
        Timed(inserts, plan_.durable, [&] { return Insert(db_, insert.get(), first, plan_.durable, &insert_times); }) &&
        Timed(deletes, plan_.durable, [&] { return DeleteRows(db_, remove.get(), added, &delete_times); });
    insert_times.Summarize(inserts);
    delete_times.Summarize(deletes);
    return ok && Exec(db_, "PRAGMA journal_mode=DELETE") && Exec(db_, "PRAGMA synchronous=FULL");
  }

  bool BulkDelete(Measure& measure) {
    const std::vector<int64_t> rows = DeletedRows();
    Statement remove(db_, kDelete);
    if (!remove) return Fail("preparing DELETE");
    return Timed(measure, static_cast<int64_t>(rows.size()), [&] {
      return Exec(db_, "BEGIN") && DeleteRows(db_, remove.get(), rows) && Exec(db_, "COMMIT");
    });
  }

  bool CreateIndexes(Measure& measure) {
    if (!Exec(db_, "DROP INDEX calls_name; DROP INDEX calls_date")) return false;
    const int64_t rows = plan_.calls - std::min(plan_.deletes, plan_.calls);
    return Timed(measure, rows, [&] {
      return Exec(db_, "CREATE INDEX calls_name ON calls(name); CREATE INDEX calls_date ON calls(date)");
    });
  }

  const Plan& plan_;
  RoundFigures& figures_;
  const Setup setup_;
  // Null until BulkInsert opens it; the later steps rely on that having succeeded.
  sqlite3* db_ = nullptr;
  // One buffer shared by the inserts, which fill it, and the reads, which copy into it. Its
  // contents don't last from one call to the next.
  rec::PatientRecord record_{};
};

// Every SQLite side counts its file layer's calls.
bool Started(RoundFigures& figures) {
  if (InstallCountingLayer()) return true;
  std::snprintf(figures.error, sizeof figures.error, "SQLite: the counting file layer could not be installed");
  return false;
}

}  // namespace

void RunPeerSide(const Plan& plan, RoundFigures& figures) {
  if (!Started(figures)) return;
  PeerRound(plan, figures, Setup::kDefault).Run();
  std::remove((plan.directory + "/calls.db").c_str());
}

void RunSqliteLikeForLikeSide(const Plan& plan, RoundFigures& figures) {
  if (!Started(figures)) return;
  PeerRound(plan, figures, Setup::kLikeForLike).Run();
  std::remove((plan.directory + "/calls.db").c_str());
}

void RunSqliteImport(const Plan& plan, RoundFigures& figures) {
  if (Started(figures)) PeerRound(plan, figures, Setup::kLikeForLike).Import();
}

void RunSqliteCheck(const Plan& plan, RoundFigures& figures) {
  if (Started(figures)) PeerRound(plan, figures, Setup::kLikeForLike).Check();
}

const char* PeerVersion() { return sqlite3_libversion(); }

long long SqliteMapLimit() {
  // SQLite's own default for a 64-bit Unix build, where the build does not name one.
  long long limit = 0x7fff0000;
  for (int i = 0; const char* option = sqlite3_compileoption_get(i); ++i)
    if (std::strncmp(option, "MAX_MMAP_SIZE=", 14) == 0) limit = std::strtoll(option + 14, nullptr, 0);
  return limit;
}

}  // namespace velmora::bench
