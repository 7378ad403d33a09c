// LMDB's sides: the same calls in one database keyed by record number (ids from 1, as
// our record numbers) and their two keys in two duplicate-sorted databases, name key
// and date key (the store's key forms) to record number; every change of a call and
// both its keys in one write transaction. The environment is one data file mapped
// whole, read through the map; its lock file is held while it is open.
//
// Durability like for like: the plain adds and deletes commit with MDB_NOSYNC (a
// committed transaction is in the system's cache, so a killed process loses nothing,
// and a power cut may lose the last ones: the store's promise without save mode); the
// durable ones with LMDB's default, a commit that is on the disk when it returns.
#include <lmdb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peers.h"

namespace velmora::bench {
namespace {

namespace rec = velmora::records;

using CallNumber = unsigned int;  // MDB_INTEGERKEY and MDB_INTEGERDUP take an unsigned int or a size_t

template <typename Body>
bool Timed(Measure& measure, int64_t operations, Body body) {
  return TimeWork(measure, operations, [] {}, [] { return FileLayerCounts{}; }, body);
}

MDB_val Value(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }

class LmdbRound {
 public:
  LmdbRound(const Plan& plan, RoundFigures& figures) : plan_(plan), figures_(figures) {}
  ~LmdbRound() {
    if (reader_ != nullptr) mdb_txn_abort(reader_);
    if (env_ != nullptr) mdb_env_close(env_);
  }
  LmdbRound(const LmdbRound&) = delete;
  LmdbRound& operator=(const LmdbRound&) = delete;

  void Run() {
    Measure* work = figures_.work;
    if (!Open() || !SetSync(false) || !PlainAdds(work[kLmdbPlainAdd]) || !Lookups(work[kLmdbLookup]) ||
        !Walk(names_, work[kLmdbWalkByName]) || !Walk(dates_, work[kLmdbWalkByDate]))
      return;
    figures_.file_pages_kib = ResidentFilePagesKib();
    if (!DurableAddsAndDeletes(work[kLmdbDurableAdd], work[kLmdbDurableDelete]) ||
        !PlainDeletes(work[kLmdbPlainDelete]) || !Rebuild(work[kLmdbRebuild]))
      return;
  }

  // The import's rows, kLmdbImportBatch a transaction, each commit durable.
  void Import() {
    if (!Open() || !SetSync(true)) return;
    Timed(figures_.work[kImportRows], plan_.calls, [&] {
      ImportRowReader rows;
      std::string error;
      if (!rows.Open(plan_.csv_file, error)) return Fail(error.c_str(), 0);
      MDB_txn* txn = nullptr;
      CallNumber n = 0;
      while (rows.Next(record_, error)) {
        if (txn == nullptr && !Begin(txn)) return false;
        if (!PutCall(txn, ++n)) return false;
        if (n % kLmdbImportBatch == 0 && !Commit(txn)) return false;
      }
      if (txn != nullptr && !Commit(txn)) return false;
      if (!error.empty()) return Fail(error.c_str(), 0);
      return n == plan_.calls || Fail("reading every row", 0);
    });
  }

  // LMDB has no check of its own files; the nearest to ours is its half about the
  // records: every call has its two keys in the two indexes, and every entry of each
  // index leads to a call with that key.
  void Check() {
    if (!Open()) return;
    Timed(figures_.work[kCheckWhole], plan_.calls, [&] {
      MDB_txn* txn = nullptr;
      if (const int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn); rc != 0) return Fail("mdb_txn_begin", rc);
      const bool ok = CheckRecords(txn) && CheckIndex(txn, names_, rec::kPatientNameKey) &&
                      CheckIndex(txn, dates_, rec::kPatientDateKey);
      mdb_txn_abort(txn);
      return ok;
    });
  }

 private:
  bool Fail(const char* doing, int rc) {
    std::snprintf(figures_.error, sizeof figures_.error, "LMDB: %s failed%s%s", doing, rc != 0 ? ": " : "",
                  rc != 0 ? mdb_strerror(rc) : "");
    return false;
  }

  bool Open() {
    if (const int rc = mdb_env_create(&env_); rc != 0) return Fail("mdb_env_create", rc);
    // Room for every call several times over: the map only reserves addresses, the
    // file grows as pages are written.
    const size_t map_bytes = (static_cast<size_t>(plan_.calls) + 100'000) * 4096;
    if (const int rc = mdb_env_set_maxdbs(env_, 3); rc != 0) return Fail("mdb_env_set_maxdbs", rc);
    if (const int rc = mdb_env_set_mapsize(env_, map_bytes); rc != 0) return Fail("mdb_env_set_mapsize", rc);
    if (const int rc = mdb_env_open(env_, plan_.directory.c_str(), MDB_NOTLS, 0600); rc != 0)
      return Fail("mdb_env_open", rc);
    MDB_txn* txn = nullptr;
    if (!Begin(txn)) return false;
    const unsigned int index = MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP;
    int rc = mdb_dbi_open(txn, "calls", MDB_CREATE | MDB_INTEGERKEY, &calls_);
    if (rc == 0) rc = mdb_dbi_open(txn, "names", index, &names_);
    if (rc == 0) rc = mdb_dbi_open(txn, "dates", index, &dates_);
    if (rc != 0) {
      mdb_txn_abort(txn);
      return Fail("mdb_dbi_open", rc);
    }
    return Commit(txn);
  }

  // Durable commits (LMDB's default) or MDB_NOSYNC.
  bool SetSync(bool durable) {
    const int rc = mdb_env_set_flags(env_, MDB_NOSYNC, durable ? 0 : 1);
    return rc == 0 || Fail("mdb_env_set_flags", rc);
  }

  bool Begin(MDB_txn*& txn) {
    const int rc = mdb_txn_begin(env_, nullptr, 0, &txn);
    return rc == 0 || Fail("mdb_txn_begin", rc);
  }

  bool Commit(MDB_txn*& txn) {
    const int rc = mdb_txn_commit(txn);
    txn = nullptr;
    return rc == 0 || Fail("mdb_txn_commit", rc);
  }

  // The call in record_ as number n, with both its keys.
  bool PutCall(MDB_txn* txn, CallNumber n) {
    const std::string name = NameKey(record_);
    const std::string date = DateKey(record_);
    MDB_val number = Value(&n, sizeof n), body = Value(&record_, sizeof record_);
    MDB_val name_key = Value(name.data(), name.size()), date_key = Value(date.data(), date.size());
    int rc = mdb_put(txn, calls_, &number, &body, 0);
    if (rc == 0) rc = mdb_put(txn, names_, &name_key, &number, 0);
    if (rc == 0) rc = mdb_put(txn, dates_, &date_key, &number, 0);
    if (rc != 0) mdb_txn_abort(txn);
    return rc == 0 || Fail("mdb_put", rc);
  }

  // Call n, whose record is in record_, and its two keys.
  bool DeleteCall(MDB_txn* txn, CallNumber n) {
    const std::string name = NameKey(record_);
    const std::string date = DateKey(record_);
    MDB_val number = Value(&n, sizeof n);
    MDB_val name_key = Value(name.data(), name.size()), date_key = Value(date.data(), date.size());
    int rc = mdb_del(txn, calls_, &number, nullptr);
    if (rc == 0) rc = mdb_del(txn, names_, &name_key, &number);
    if (rc == 0) rc = mdb_del(txn, dates_, &date_key, &number);
    if (rc != 0) mdb_txn_abort(txn);
    return rc == 0 || Fail("mdb_del", rc);
  }

  // Calls first .. first+count-1 added, each in a transaction of its own.
  bool AddCalls(int64_t first, int64_t count, OperationTimes* times = nullptr) {
    if (times != nullptr) times->Start();
    for (int64_t id = first; id < first + count; ++id) {
      MakeCall(id, plan_.calls, record_);
      MDB_txn* txn = nullptr;
      if (!Begin(txn) || !PutCall(txn, static_cast<CallNumber>(id + 1)) || !Commit(txn)) return false;
      if (times != nullptr) times->Lap();
    }
    return true;
  }

  template <typename Ids>
  bool DeleteCalls(const Ids& ids, OperationTimes* times = nullptr) {
    if (times != nullptr) times->Start();
    for (const int64_t id : ids) {
      MakeCall(id, plan_.calls, record_);
      MDB_txn* txn = nullptr;
      if (!Begin(txn) || !DeleteCall(txn, static_cast<CallNumber>(id + 1)) || !Commit(txn)) return false;
      if (times != nullptr) times->Lap();
    }
    return true;
  }

  bool PlainAdds(Measure& measure) {
    return Timed(measure, plan_.calls, [&] { return AddCalls(0, plan_.calls); });
  }

  // The record of the entry a cursor of an index stands on, into record_.
  bool ReadCall(MDB_txn* txn, const MDB_val& number) {
    MDB_val key = number, body{};
    if (const int rc = mdb_get(txn, calls_, &key, &body); rc != 0) return Fail("mdb_get", rc);
    if (body.mv_size != sizeof record_) return Fail("reading a call of the wrong size", 0);
    std::memcpy(&record_, body.mv_data, sizeof record_);
    return true;
  }

  // Each lookup in a read transaction of its own; the transaction's and the cursor's
  // handles are kept from one to the next (mdb_txn_renew), as a program that reads
  // often keeps them.
  bool Lookups(Measure& measure) {
    const std::vector<std::string> prefixes = LookupPrefixes(plan_);
    if (const int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_); rc != 0) return Fail("mdb_txn_begin", rc);
    MDB_cursor* cursor = nullptr;
    if (const int rc = mdb_cursor_open(reader_, names_, &cursor); rc != 0) return Fail("mdb_cursor_open", rc);
    mdb_txn_reset(reader_);
    int64_t found = 0;
    const bool ok = Timed(measure, plan_.lookups, [&] {
      for (const std::string& prefix : prefixes) {
        if (const int rc = mdb_txn_renew(reader_); rc != 0) return Fail("mdb_txn_renew", rc);
        if (const int rc = mdb_cursor_renew(reader_, cursor); rc != 0) return Fail("mdb_cursor_renew", rc);
        MDB_val key = Value(prefix.data(), prefix.size()), number{};
        const int rc = mdb_cursor_get(cursor, &key, &number, MDB_SET_RANGE);
        if (rc == 0) {
          if (!ReadCall(reader_, number)) return false;
          ++found;
        } else if (rc != MDB_NOTFOUND) {
          return Fail("mdb_cursor_get", rc);
        }
        mdb_txn_reset(reader_);
      }
      return true;
    });
    mdb_cursor_close(cursor);
    mdb_txn_abort(reader_);
    reader_ = nullptr;
    if (ok && found == 0 && plan_.lookups > 0) return Fail("every lookup", 0);
    return ok;
  }

  // Every call once in the order of `index`, in one read transaction; the ids read must
  // add up.
  bool Walk(MDB_dbi index, Measure& measure) {
    int64_t sum = 0;
    const bool ok = Timed(measure, plan_.calls, [&] {
      MDB_txn* txn = nullptr;
      if (const int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn); rc != 0) return Fail("mdb_txn_begin", rc);
      MDB_cursor* cursor = nullptr;
      int rc = mdb_cursor_open(txn, index, &cursor);
      MDB_val key{}, number{};
      bool read = true;
      for (MDB_cursor_op op = MDB_FIRST; rc == 0; op = MDB_NEXT) {
        if ((rc = mdb_cursor_get(cursor, &key, &number, op)) != 0) break;
        if (!(read = ReadCall(txn, number))) break;
        sum += record_.CallTime;
      }
      if (cursor != nullptr) mdb_cursor_close(cursor);
      mdb_txn_abort(txn);
      return read && (rc == MDB_NOTFOUND || Fail("a walk", rc));
    });
    if (ok && sum != IdSum(plan_.calls)) return Fail("a walk that missed calls", 0);
    return ok;
  }

  bool DurableAddsAndDeletes(Measure& adds, Measure& deletes) {
    if (!CommitFilesIn(plan_.directory)) return Fail("committing the files before the durable adds", 0);
    if (!SetSync(true)) return false;
    const int64_t first = plan_.calls;
    std::vector<int64_t> added(static_cast<size_t>(plan_.durable));
    for (size_t i = 0; i < added.size(); ++i) added[i] = first + static_cast<int64_t>(i);
    OperationTimes add_times(plan_.durable), delete_times(plan_.durable);
    const bool ok = Timed(adds, plan_.durable, [&] { return AddCalls(first, plan_.durable, &add_times); }) &&
                    Timed(deletes, plan_.durable, [&] { return DeleteCalls(added, &delete_times); });
    add_times.Summarize(adds);
    delete_times.Summarize(deletes);
    return ok && SetSync(false);
  }

  bool PlainDeletes(Measure& measure) {
    std::vector<int64_t> ids;
    for (const int32_t id : DeletedIds(plan_)) ids.push_back(id);
    return Timed(measure, static_cast<int64_t>(ids.size()), [&] { return DeleteCalls(ids); });
  }

  // Both indexes emptied, then built again from the calls in one transaction, whose
  // commit is durable: what CREATE INDEX is to SQLite.
  bool Rebuild(Measure& measure) {
    if (!SetSync(true)) return false;
    return Timed(measure, plan_.calls - std::min(plan_.deletes, plan_.calls), [&] {
      MDB_txn* txn = nullptr;
      if (!Begin(txn)) return false;
      int rc = mdb_drop(txn, names_, 0);
      if (rc == 0) rc = mdb_drop(txn, dates_, 0);
      MDB_cursor* cursor = nullptr;
      if (rc == 0) rc = mdb_cursor_open(txn, calls_, &cursor);
      if (rc != 0) {
        mdb_txn_abort(txn);
        return Fail("emptying the indexes", rc);
      }
      MDB_val number{}, body{};
      for (MDB_cursor_op op = MDB_FIRST; (rc = mdb_cursor_get(cursor, &number, &body, op)) == 0; op = MDB_NEXT) {
        std::memcpy(&record_, body.mv_data, sizeof record_);
        const std::string name = NameKey(record_);
        const std::string date = DateKey(record_);
        MDB_val name_key = Value(name.data(), name.size()), date_key = Value(date.data(), date.size());
        MDB_val entry = number;
        if ((rc = mdb_put(txn, names_, &name_key, &entry, 0)) != 0) break;
        entry = number;
        if ((rc = mdb_put(txn, dates_, &date_key, &entry, 0)) != 0) break;
      }
      mdb_cursor_close(cursor);
      if (rc != MDB_NOTFOUND) {
        mdb_txn_abort(txn);
        return Fail("building the indexes", rc);
      }
      return Commit(txn);
    });
  }

  // Every call has exactly its keys: the entry (key, number) is in each index.
  bool CheckRecords(MDB_txn* txn) {
    MDB_cursor *calls = nullptr, *names = nullptr, *dates = nullptr;
    int rc = mdb_cursor_open(txn, calls_, &calls);
    if (rc == 0) rc = mdb_cursor_open(txn, names_, &names);
    if (rc == 0) rc = mdb_cursor_open(txn, dates_, &dates);
    int64_t checked = 0;
    bool sound = rc == 0;
    MDB_val number{}, body{};
    for (MDB_cursor_op op = MDB_FIRST; sound && (rc = mdb_cursor_get(calls, &number, &body, op)) == 0; op = MDB_NEXT) {
      if (body.mv_size != sizeof record_) {
        sound = false;
        break;
      }
      std::memcpy(&record_, body.mv_data, sizeof record_);
      const std::string name = NameKey(record_);
      const std::string date = DateKey(record_);
      MDB_val name_key = Value(name.data(), name.size()), date_key = Value(date.data(), date.size());
      MDB_val entry = number;
      sound = mdb_cursor_get(names, &name_key, &entry, MDB_GET_BOTH) == 0;
      entry = number;
      sound = sound && mdb_cursor_get(dates, &date_key, &entry, MDB_GET_BOTH) == 0;
      ++checked;
    }
    for (MDB_cursor* cursor : {calls, names, dates})
      if (cursor != nullptr) mdb_cursor_close(cursor);
    if (!sound) return Fail("the check: a call without its keys", 0);
    if (rc != MDB_NOTFOUND) return Fail("the check's walk of the calls", rc);
    return checked == plan_.calls || Fail("the check: calls missing", 0);
  }

  // Every entry of `index` leads to a call whose key k it is.
  bool CheckIndex(MDB_txn* txn, MDB_dbi index, rec::KeyNumber k) {
    MDB_cursor* cursor = nullptr;
    int rc = mdb_cursor_open(txn, index, &cursor);
    int64_t entries = 0;
    bool sound = rc == 0;
    MDB_val key{}, number{};
    for (MDB_cursor_op op = MDB_FIRST; sound && (rc = mdb_cursor_get(cursor, &key, &number, op)) == 0; op = MDB_NEXT) {
      MDB_val found = number, body{};
      sound = mdb_get(txn, calls_, &found, &body) == 0 && body.mv_size == sizeof record_;
      if (sound) {
        std::memcpy(&record_, body.mv_data, sizeof record_);
        const std::string expected = rec::PatientKey(record_, k);
        sound = expected.size() == key.mv_size && std::memcmp(expected.data(), key.mv_data, key.mv_size) == 0;
      }
      ++entries;
    }
    if (cursor != nullptr) mdb_cursor_close(cursor);
    if (!sound) return Fail("the check: an entry that leads to no call with its key", 0);
    if (rc != MDB_NOTFOUND) return Fail("the check's walk of an index", rc);
    return entries == plan_.calls || Fail("the check: an index with entries too many or too few", 0);
  }

  const Plan& plan_;
  RoundFigures& figures_;
  MDB_env* env_ = nullptr;
  MDB_txn* reader_ = nullptr;
  MDB_dbi calls_ = 0, names_ = 0, dates_ = 0;
  rec::PatientRecord record_{};
};

}  // namespace

bool LmdbBuilt() { return true; }
const char* LmdbVersion() { return mdb_version(nullptr, nullptr, nullptr); }

void RunLmdbSide(const Plan& plan, RoundFigures& figures) { LmdbRound(plan, figures).Run(); }
void RunLmdbImport(const Plan& plan, RoundFigures& figures) { LmdbRound(plan, figures).Import(); }
void RunLmdbCheck(const Plan& plan, RoundFigures& figures) { LmdbRound(plan, figures).Check(); }

}  // namespace velmora::bench
