/*
 * Builds the two database descriptions that the commands work from, and opens a database for
 * reading with its failures sorted into outcomes and advice. Each description joins a layout and
 * key table to plain functions that turn raw record bytes into the typed record the records code
 * takes, so the commands can treat both databases alike. A command first makes a StoreSession,
 * which reads the expanded memory choice kept here, so UseExpandedMemory has to come before it.
 * OpenForReading then looks for an unfinished rebuild before it touches the data files.
 */
#include "tools/velmora-db/databases.h"

#include <cstring>

#include "platform/dos_files.h"
#include "store/status.h"

namespace velmora::db {
namespace {

// Copies instead of casting, since the bytes may not be aligned for Record. Input shorter than the
// record leaves the rest zero, and longer input is cut at the record's size. Record has to be
// trivially copyable for the memcpy to be valid.
template <typename Record>
Record FromBytes(std::string_view bytes) {
  Record record{};
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

std::string PatientKeyOf(std::string_view record, store::KeyNumber k) {
  return records::PatientKey(FromBytes<records::PatientRecord>(record), k);
}

std::string PharmacyKeyOf(std::string_view record, store::KeyNumber k) {
  return records::PharmacyKey(FromBytes<records::PharmacyRecord>(record), k);
}

bool AddPatientBytes(const std::string& record) { return records::AddPatient(FromBytes<records::PatientRecord>(record)); }
bool AddPharmacyBytes(const std::string& record) {
  return records::AddPharmacy(FromBytes<records::PharmacyRecord>(record));
}

}  // namespace

// The static is built at the first call, not at program start, and the reference stays good until
// the program ends. The initializers follow the member order of DatabaseInfo, so a new member
// there needs its value at the same place here and in Pharmacies.
const DatabaseInfo& Patients() {
  static const DatabaseInfo db{"patients",
                               records::kPatientFileName,
                               "patient database",
                               "calls",
                               PatientLayout(),
                               records::kPatientKeyCount,
                               records::PatientKeyDescriptions(),
                               &PatientKeyOf,
                               &records::OpenPatientFiles,
                               &AddPatientBytes,
                               &records::ClosePatientFiles};
  return db;
}

const DatabaseInfo& Pharmacies() {
  static const DatabaseInfo db{"pharmacies",
                               records::kPharmacyFileName,
                               "pharmacy directory",
                               "pharmacies",
                               PharmacyLayout(),
                               records::kPharmacyKeyCount,
                               records::PharmacyKeyDescriptions(),
                               &PharmacyKeyOf,
                               &records::OpenPharmacyFiles,
                               &AddPharmacyBytes,
                               &records::ClosePharmacyFiles};
  return db;
}

// The order here is the order in which "all" checks and recovers.
const std::vector<const DatabaseInfo*>& AllDatabases() {
  static const std::vector<const DatabaseInfo*> all{&Patients(), &Pharmacies()};
  return all;
}

const DatabaseInfo* FindDatabase(std::string_view word) {
  for (const DatabaseInfo* db : AllDatabases()) {
    // Compares the characters exactly, case included. "all" is no database's word, so callers
    // handle it before they ask.
    if (word == db->word) return db;
  }
  return nullptr;
}

std::string Counted(int64_t count, const DatabaseInfo& db) {
  // Only a count of exactly 1 takes the noun; 0 takes the plural, as in "0 calls".
  return std::to_string(count) + " " + (count == 1 ? db.layout.noun : db.plural);
}

std::vector<std::string> DatabaseFiles(const DatabaseInfo& db) {
  std::vector<std::string> files;
  for (const char* extension : {"DAT", "IX", "DIA"}) files.push_back(store::ForceExtension(db.file_name, extension));
  return files;
}

namespace {

// Read at each StartStore through ToolStoreSettings, so a change made after a session has started
// does not reach that session.
store::ExpandedMemory tool_expanded_memory = store::ExpandedMemory::kDriver;

}  // namespace

void UseExpandedMemory(store::ExpandedMemory machine) { tool_expanded_memory = machine; }

store::StoreSettings ToolStoreSettings() {
  store::StoreSettings settings;
  settings.expanded_memory = tool_expanded_memory;
  return settings;
}

StoreSession::StoreSession() {
  int32_t slots = 0;
  const store::Status status = store::StartStore(ToolStoreSettings(), slots);
  // Kept so that the destructor ends only a store that this object really started.
  started_ = status.ok();
  if (!started_) {
    failure = "the record store cannot start: status " + std::to_string(status.code()) + " (" +
              store::StatusMeaning(status.code()) + ")";
  }
}

StoreSession::~StoreSession() {
  if (started_) store::ExitStore();
}

std::string RecoverCommand(const DatabaseInfo& db) { return std::string("velmora-db recover ") + db.word; }

// Asks for the DOS error beneath the store's status, not for the status code itself.
bool SaysInUse(store::Status status) { return status.dos_error() == platform::kDosSharingViolation; }

std::string InUseMessage(const DatabaseInfo& db) {
  return std::string("the ") + db.title + " (" + db.file_name +
         ") is in use by another process: close Velmora or the other velmora-db and try again";
}

std::string UnfinishedRebuildMessage(const DatabaseInfo& db, const std::string& name) {
  return std::string("the ") + db.title + " (" + name + ") cannot be opened: its rebuild was not finished, and its " +
         "records are in " + store::ForceExtension(name, "SAV") + " alone";
}

namespace {

// Keeps the advice apart from the message in every case, so that OpenForReading alone decides
// whether the two are joined.
OpenOutcome OpenWithAdvice(const DatabaseInfo& db, const std::string& name, store::FileSet& fs, std::string& message,
                           std::string& advice) {
  // Comes before the open: while a rebuild runs or lies unfinished, the data file under this name
  // may be absent or incomplete, and the open's own status would point to the wrong remedy.
  switch (records::SaveFileOf(name)) {
    case records::SaveFile::kRebuildRunning:
      message = InUseMessage(db);
      return OpenOutcome::kInUse;
    case records::SaveFile::kRebuildUnfinished:
      message = UnfinishedRebuildMessage(db, name);
      advice = std::string("finish the rebuild with: velmora-db rebuild ") + db.word;
      return OpenOutcome::kUnfinished;
    default:
      break;
  }
  const store::Status opened = store::OpenFileSet(fs, name, {.read_only = true, .force_read_only = true});
  if (opened.ok()) return OpenOutcome::kOpen;
  const int16_t status = opened.code();
  const std::string what = std::string("the ") + db.title + " (" + name + ")";
  // Asked before the status is sorted, so that a database held elsewhere is never reported as
  // missing or damaged.
  if (SaysInUse(opened)) {
    message = InUseMessage(db);
    return OpenOutcome::kInUse;
  }
  if (status == store::kFileNotFound || status == store::kPathNotFound) {
    message = what + " is not there: no " + store::ForceExtension(name, "DAT");
    return OpenOutcome::kMissing;
  }
  message = what + " cannot be opened: status " + std::to_string(status) + " (" +
            store::StatusMeaning(status, opened.dos_error()) + ")";
  // Comes before the general damage test so that the advice is to replay the journal, not to
  // rebuild.
  if (status == store::kUnfinishedJournalReadOnly) {
    message += "; a change to it was interrupted";
    advice = "undo it from the journal with: " + RecoverCommand(db) + ", then try again";
    return OpenOutcome::kDamaged;
  }
  if (store::StatusMeansDamage(status)) {
    advice = std::string("repair it with: velmora-db rebuild ") + db.word;
    return OpenOutcome::kDamaged;
  }
  return OpenOutcome::kFailed;
}

}  // namespace

OpenOutcome OpenForReading(const DatabaseInfo& db, const std::string& name, store::FileSet& fs, std::string& message,
                           std::string* advice) {
  // With no `advice` to fill, the two parts become one line, such as "... cannot be opened: ...;
  // repair it with: velmora-db rebuild patients". On kOpen the caller owns `fs` and has to close
  // it.
  std::string own_advice;
  const OpenOutcome outcome = OpenWithAdvice(db, name, fs, message, own_advice);
  if (advice != nullptr) {
    *advice = own_advice;
  } else if (!own_advice.empty()) {
    message += "; " + own_advice;
  }
  return outcome;
}

}  // namespace velmora::db
