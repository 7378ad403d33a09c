// The practice's two databases as velmora-db's own commands see them: the patient
// database "Patient" and the pharmacy directory "Pharm" in the current directory, each
// with its record layout, keys and the record operations Velmora itself uses. Opening
// one for reading takes the store's lock, so a database that Velmora or another
// velmora-db is changing is refused ("in use by another process") and left untouched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "store/filesets.h"
#include "tools/velmora-db/record_rows.h"

namespace velmora::db {

struct DatabaseInfo {
  const char* word;       // as on the command line: "patients", "pharmacies"
  const char* file_name;  // "Patient", "Pharm"
  const char* title;      // "patient database"
  const char* plural;     // "calls", "pharmacies"
  const RecordLayout& layout;
  int16_t key_count;
  const store::KeyDescription* keys;
  std::string (*key)(std::string_view record, store::KeyNumber k);  // the record as its bytes
  // Velmora's own opening (making a new database only where none exists), its add of
  // one record and its close, on the global file set it holds.
  records::DatabaseOpen (*open_as_velmora)();
  bool (*add)(const std::string& record);
  bool (*close)();
};

const DatabaseInfo& Patients();
const DatabaseInfo& Pharmacies();
const std::vector<const DatabaseInfo*>& AllDatabases();
// "patients" or "pharmacies"; nullptr otherwise.
const DatabaseInfo* FindDatabase(std::string_view word);

// "1 call", "2 calls".
std::string Counted(int64_t count, const DatabaseInfo& db);

// The three files of a database: .DAT, .IX, .DIA.
std::vector<std::string> DatabaseFiles(const DatabaseInfo& db);

// How velmora-db starts the store for each command: as Velmora does, on the expanded
// memory the environment chose (main reads VELMORA_EMS and hands it here).
void UseExpandedMemory(store::ExpandedMemory machine);
store::StoreSettings ToolStoreSettings();

// The store started with the program's buffer for as long as the object lives.
class StoreSession {
 public:
  StoreSession();
  ~StoreSession();
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;
  bool Started() const { return started_; }
  std::string failure;  // why it did not start

 private:
  bool started_ = false;
};

// How opening a database for reading came out. kUnfinished: a rebuild of it has not
// finished (records::SaveFile::kRebuildUnfinished), and it is not opened.
enum class OpenOutcome { kOpen, kInUse, kMissing, kDamaged, kFailed, kUnfinished };

// Opens `name` (a database's file name, or one under a folder) read-only. On anything
// but kOpen, `message` is one line saying what is wrong and what to do; with `advice`,
// what to do goes there instead ("repair it with: ..."), for a copy that is not the
// working database.
OpenOutcome OpenForReading(const DatabaseInfo& db, const std::string& name, store::FileSet& fs, std::string& message,
                           std::string* advice = nullptr);

// True when `status` says another process holds the files.
bool SaysInUse(store::Status status);

// "velmora-db recover patients": the command that replays a database's unfinished journal.
std::string RecoverCommand(const DatabaseInfo& db);

// The line for a database another process holds.
std::string InUseMessage(const DatabaseInfo& db);

// The line for a database whose rebuild has not finished.
std::string UnfinishedRebuildMessage(const DatabaseInfo& db, const std::string& name);

}  // namespace velmora::db
