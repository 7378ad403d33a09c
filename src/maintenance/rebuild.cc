#include "maintenance/rebuild.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "maintenance/raw_file.h"
#include "records/records.h"
#include "store/integrity.h"

namespace velmora::maintenance {

namespace st = velmora::store;

namespace {

constexpr size_t kMaxKeyText = 30;
constexpr int32_t kMaxRecordLength = 65535;
constexpr int16_t kDiskFullIoError = 101;  // the I/O error of a write that found the disk full

struct RebuildNames {
  std::string data;   // the data and index parts, as MakeFileSet takes them
  std::string data_file, index_file, journal_file, save_file, message_file;
  // The new file set while it is built, beside the files it replaces.
  std::string build, build_data_file, build_index_file, build_journal_file;
  std::string kept_stem;  // a data file found beside the save file goes to KEPT_STEM-N/
  bool save_named = false;
};

// A part's path without its extension: "dir/Patient" for "dir/Patient" or "dir/Patient.X".
std::string Stem(const std::string& part) {
  std::string file = st::ForceExtension(part, "DAT");
  file.resize(file.size() - 4);
  return file;
}

RebuildNames SplitRebuildName(std::string_view name) {
  std::string packed;
  for (char c : name)
    if (c != ' ') packed += c;
  std::string parts[3];
  size_t part = 0;
  for (char c : packed) {
    if (c == ';' && part < 2)
      ++part;
    else
      parts[part] += c;
  }
  RebuildNames names;
  const std::string& index = part >= 1 ? parts[1] : parts[0];
  names.data = part >= 1 ? parts[0] + ";" + parts[1] : parts[0];
  names.data_file = st::ForceExtension(parts[0], "DAT");
  names.index_file = st::ForceExtension(index, "IX");
  names.journal_file = st::ForceExtension(parts[0], "DIA");
  names.save_named = part >= 2;
  names.save_file = st::ForceExtension(names.save_named ? parts[2] : parts[0], "SAV");
  names.message_file = st::ForceExtension(parts[0], "MSG");
  names.build = Stem(parts[0]) + "-new;" + Stem(index) + "-new";
  names.build_data_file = st::ForceExtension(Stem(parts[0]) + "-new", "DAT");
  names.build_index_file = st::ForceExtension(Stem(index) + "-new", "IX");
  names.build_journal_file = st::ForceExtension(Stem(parts[0]) + "-new", "DIA");
  names.kept_stem = Stem(parts[0]) + "-kept-";
  return names;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives the file at `path`, made by this rebuild, the access of the one it replaces;
// a refusal is said in the report, for the status alone ("access denied") does not say
// whose owner the file could not be given.
bool GiveAccessOf(const std::string& path, const platform::FileAccess& like, const std::string& replaced,
                  RebuildReport& report) {
  if (GiveAccessRaw(path, like)) return true;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", like.mode);
  report.problem = "cannot give " + path + " the owner " + std::to_string(like.owner) + ", group " +
                   std::to_string(like.group) + " and mode " + mode + " of " + replaced +
                   ", which it replaces: run the rebuild as that owner, or as root";
  return false;
}

// The message file of rejected duplicates, created by the first one of a run with the
// access of the database's files. Its failures are 9500 + the I/O error.
class MessageFile {
 public:
  MessageFile(std::string path, const platform::FileAccess& access, std::string like, RebuildReport& report)
      : path_(std::move(path)), access_(access), like_(std::move(like)), report_(report) {}
  ~MessageFile() { Close(); }

  bool WriteDuplicate(const std::string& key, st::KeyNumber k, const uint8_t* record, int32_t length) {
    if (!file_.IsOpen() && !Create()) return false;
    const std::string head = "Key " + key + "\r\nwith Number " + std::to_string(k) + " duplicate!\r\nDump follows\r\n";
    if (!file_.Write(head.data(), head.size()) || !file_.Write(record, static_cast<size_t>(length)) ||
        !file_.Write("\r\n", 2))
      return FailIo();
    return true;
  }
  // The list of dropped records outlives a power cut like the rebuild that dropped them.
  bool Close() {
    if (!file_.IsOpen()) return true;
    const bool kept = file_.Commit();
    return file_.Close() && kept && CommitDirectoryOf(path_);
  }

 private:
  bool Create() {
    // An earlier run's list is replaced: the new one keeps its owner and mode.
    platform::FileAccess access = access_;
    std::string like = like_;
    if (RawFileExists(path_) && AccessOfRaw(path_, access)) like = path_;
    st::ClearStoreStatus();
    if (!file_.Create(path_)) return FailIo();
    if (!GiveAccessOf(path_, access, like, report_)) {
      const st::Status refused = st::LastStatus();
      file_.Close();
      st::SetStoreStatus(refused);
      return false;
    }
    return true;
  }
  bool FailIo() {
    // The plain files report through the store's status, as its own files do.
    const st::Status failed = st::LastStatus();
    const int16_t io_error = failed.code() == st::kDiskFull ? kDiskFullIoError : failed.dos_error();
    st::Fail(static_cast<int16_t>(st::kMessageFileBase + io_error));
    return false;
  }
  std::string path_;
  platform::FileAccess access_;
  std::string like_;
  RebuildReport& report_;
  RawFile file_;
};

// A file set whose close failed stays open and keeps its files locked, which would
// stop every later rebuild of this run: the close is tried once more, and that answer
// stands (a second close that succeeds has written everything).
st::Status CloseNewFileSet(st::FileSet& files) {
  const st::Status closed = st::CloseFileSet(files);
  return !closed.ok() && files != nullptr ? st::CloseFileSet(files) : closed;
}

// What the rebuild holds while it runs, and how it ends early: everything is let go,
// the new files not yet in place are erased (they hold nothing that the save file does
// not), and the failure that ended the rebuild stays its status.
struct Rebuild {
  RebuildNames names;
  RebuildReport& report;
  // The file the records come from, held locked from the start to the end: the data
  // file until it is renamed, the save file after. No program opens a database that
  // is being rebuilt, and no second rebuild runs beside this one.
  RawFile source;
  platform::FileAccess data_access;   // the old data file's, given to the new one
  platform::FileAccess index_access;  // the old index file's, or else the data file's
  std::string index_like;             // whose access the new index takes
  st::FileSet files = nullptr;
  std::unique_ptr<uint8_t[]> record;  // the record read, added or keyed
  std::unique_ptr<MessageFile> messages;

  void EndEarly() {
    const st::Status failure = st::LastStatus();
    record.reset();
    if (files != nullptr) CloseNewFileSet(files);
    messages.reset();
    for (const std::string* file : {&names.build_data_file, &names.build_index_file, &names.build_journal_file})
      if (RawFileExists(*file)) EraseRaw(*file);
    source.Close();
    st::SetStoreStatus(failure);
  }
};

// Holds the file the rebuild starts from: the save file an earlier rebuild left, or else
// the data file. False with the status set when it is in use or there is none.
bool HoldSource(Rebuild& r) {
  const RebuildNames& names = r.names;
  r.report.resumed = RawFileExists(names.save_file);
  const std::string& source = r.report.resumed ? names.save_file : names.data_file;
  if (!r.report.resumed && !RawFileExists(source)) {
    st::Fail(st::kRebuildFirst);
    return false;
  }
  // A file in use by a running program (or another rebuild) is not taken from it: what
  // it wrote after the rename would be lost.
  if (!r.source.Open(source, true, true) || !AccessOfRaw(source, r.data_access)) return false;
  r.index_access = r.data_access;
  r.index_like = source;
  if (RawFileExists(names.index_file) && AccessOfRaw(names.index_file, r.index_access)) r.index_like = names.index_file;
  st::ClearStoreStatus();
  return true;
}

// A rebuild run by another user than the files' owner (without being root) could not
// give its new files their owner: it is refused before anything is changed, rather
// than leave files the practice's own user cannot open.
bool MayGiveAccess(Rebuild& r) {
  for (const platform::FileAccess* access : {&r.data_access, &r.index_access}) {
    if (platform::DosMayGiveAccess(*access)) continue;
    r.report.problem = "the rebuild runs as user " + std::to_string(geteuid()) + ", who cannot give the new files " +
                       "the owner " + std::to_string(access->owner) + " and group " + std::to_string(access->group) +
                       " of the files they replace: run it as that owner, or as root";
    st::NoteDosError(platform::kDosAccessDenied, platform::kFnSetAttributes);
    st::Fail(st::kDosFailure);
    return false;
  }
  return true;
}

// Makes the new, empty file set under its own names, with the access of the files it
// will replace, before any record is written to it.
bool MakeNewFileSet(Rebuild& r, int32_t record_length, int16_t num_keys, const st::KeyDescription* keys) {
  if (!st::MakeFileSet(r.names.build, record_length, num_keys, keys).ok()) return false;
  const std::string& source = r.report.resumed ? r.names.save_file : r.names.data_file;
  if (!GiveAccessOf(r.names.build_data_file, r.data_access, source, r.report)) return false;
  if (num_keys > 0 && !GiveAccessOf(r.names.build_index_file, r.index_access, r.index_like, r.report)) return false;
  return true;
}

// A data file beside the save file is no half-made one (the rebuild makes its own
// under another name): it is a database that was used after an earlier rebuild left
// the save file, or one put there. It goes, with its index and journal, into a folder of
// its own, the data file last, so that it stays a database there: an interrupted move
// is finished by the next rebuild, into the same folder.
bool KeepDataBesideSave(Rebuild& r) {
  const RebuildNames& names = r.names;
  RawFile in_use_check;
  if (!in_use_check.Open(names.data_file, true, true)) return false;
  std::string folder;
  for (int n = 1;; ++n) {
    folder = names.kept_stem + std::to_string(n);
    if (!RawFileExists(folder)) break;
    // A folder without a data file is one an interrupted keeping began: it takes the rest.
    bool free = RawFolderExists(folder) && !RawFileExists(folder + "/" + BaseName(names.data_file));
    for (const std::string* file : {&names.index_file, &names.journal_file})
      free = free && !(RawFileExists(*file) && RawFileExists(folder + "/" + BaseName(*file)));
    if (free) break;
  }
  if (!RawFileExists(folder)) {
    // Readable by whoever could read the data file, and theirs.
    platform::FileAccess access = r.data_access;
    access.mode = (access.mode & 0777) | ((access.mode & 0444) >> 2);
    if (!MakeDirectoryRaw(folder, 0700) || !GiveAccessOf(folder, access, names.data_file, r.report) ||
        !CommitDirectoryOf(folder))
      return false;
  }
  for (const std::string* file : {&names.journal_file, &names.index_file, &names.data_file}) {
    if (!RawFileExists(*file)) continue;
    const std::string kept = folder + "/" + BaseName(*file);
    if (!RenameRaw(*file, kept) || !CommitDirectoryOf(kept) || !CommitDirectoryOf(*file)) return false;
  }
  r.report.kept_folder = folder;
  return true;
}

// Sets the old data aside as the save file, when the rebuild did not start from one.
bool SetOldDataAside(Rebuild& r) {
  const RebuildNames& names = r.names;
  if (r.report.resumed) return true;
  // The held file keeps its lock under its new name.
  if (RenameRaw(names.data_file, names.save_file))
    return CommitDirectoryOf(names.save_file) && CommitDirectoryOf(names.data_file);
  if (!names.save_named) return false;
  // A save file on another file system asked for: the data is copied there.
  st::ClearStoreStatus();
  r.source.Close();
  return CopyFile(names.data_file, names.save_file, true).ok() && r.source.Open(names.save_file, true, true);
}

// The old journal belongs to the old data: replayed over the new files it would damage
// them, so it goes before the new data file takes the data file's name.
bool EraseOldJournal(const RebuildNames& names) {
  if (!RawFileExists(names.journal_file)) return true;
  return EraseRaw(names.journal_file) && CommitDirectoryOf(names.journal_file);
}

// A slot holds a record when it is in use and not zeros only.
bool HoldsRecord(const uint8_t* slot, size_t length) {
  return st::SlotInUse(slot) && std::any_of(slot + 4, slot + length, [](uint8_t b) { return b != 0; });
}

bool CopyRecords(Rebuild& r, int32_t record_length) {
  const auto length = static_cast<size_t>(record_length);
  // The first slot is the old data header, never a record, even when damage has left
  // its first four bytes zero. Its slot count says where the records end, unless its
  // record length shows it damaged.
  bool read = r.source.ReadExact(r.record.get(), length);
  if (read) {
    const st::DataHeaderCounts header = st::DecodeDataHeaderSlot(r.record.get(), length);
    r.report.header_trusted = header.RecordLength == record_length && header.SlotCount >= 0;
    r.report.header_slots = r.report.header_trusted ? header.SlotCount : 0;
    read = r.source.ReadExact(r.record.get(), length);
  }
  while (read) {
    ++r.report.slots;
    const bool beyond = r.report.slots > r.report.header_slots;
    if (beyond) ++r.report.beyond;
    if (HoldsRecord(r.record.get(), length)) {
      st::RecordNumber n = 0;
      if (!st::AddRecord(r.files, n, r.record.get()).ok()) return false;
      ++r.report.records;
      if (beyond) ++r.report.beyond_kept;
    } else if (st::SlotInUse(r.record.get()) && !beyond) {
      ++r.report.blank_slots;
    }
    st::ClearStoreStatus();
    read = r.source.ReadExact(r.record.get(), length);
  }
  if (st::LastStatus().code() != st::kReadPastEnd) return false;
  st::ClearStoreStatus();
  return true;
}

std::string BuildKey(const KeyBuilder& key_builder, const uint8_t* record, st::KeyNumber k) {
  std::string key = key_builder(record, k);
  if (key.size() > kMaxKeyText) key.resize(kMaxKeyText);
  return key;
}

// Drops record i, rejected as a duplicate in index k, from the indexes before k and
// from the data file.
bool DropDuplicate(Rebuild& r, const KeyBuilder& key_builder, st::RecordNumber i, st::KeyNumber k) {
  for (st::KeyNumber earlier = 1; earlier < k; ++earlier) {
    const st::Status deleted = st::DeleteKey(r.files, earlier, i, BuildKey(key_builder, r.record.get(), earlier));
    // An entry that was added a moment ago and cannot be removed would point at a
    // free slot: that ends the rebuild rather than leave a broken index.
    if (!deleted.ok() && deleted.code() != st::kEntryNotFound) return false;
  }
  return st::DeleteRecord(r.files, i).ok();
}

bool BuildIndexes(Rebuild& r, int32_t record_length, int16_t num_keys, const KeyBuilder& key_builder) {
  const st::RecordNumber count = st::UsedRecords(r.files);
  for (st::KeyNumber k = 1; k <= num_keys; ++k) {
    for (st::RecordNumber i = 1; i <= count; ++i) {
      if (!st::GetRecord(r.files, i, r.record.get()).ok()) return false;
      if (!st::SlotInUse(r.record.get())) continue;
      const std::string key = BuildKey(key_builder, r.record.get(), k);
      const st::Status added = st::AddKey(r.files, k, i, key);
      if (added.ok()) continue;
      if (added.code() != st::kEntryExists) return false;
      if (!r.messages)
        r.messages = std::make_unique<MessageFile>(r.names.message_file, r.data_access, r.names.save_file, r.report);
      if (!r.messages->WriteDuplicate(key, k, r.record.get(), record_length)) return false;
      if (!DropDuplicate(r, key_builder, i, k)) return false;
    }
  }
  return true;
}

// The whole new file set takes the database's names, the data file last: until it has
// its name the database is a rebuild not finished, which every other open refuses and
// the next rebuild starts again from the save file. Only then does the save file go.
bool PutNewFilesInPlace(Rebuild& r, int16_t num_keys) {
  const RebuildNames& names = r.names;
  if (!EraseOldJournal(names)) return false;
  if (RawFileExists(names.build_journal_file) && !EraseRaw(names.build_journal_file)) return false;
  if (num_keys > 0) {
    if (RawFileExists(names.index_file) && !EraseRaw(names.index_file)) return false;
    if (!RenameRaw(names.build_index_file, names.index_file) || !CommitDirectoryOf(names.index_file)) return false;
  }
  if (!RenameRaw(names.build_data_file, names.data_file) || !CommitDirectoryOf(names.data_file)) return false;
  return r.source.Close() && EraseRaw(names.save_file) && CommitDirectoryOf(names.save_file);
}


// The rebuild's work; its status is left in the store's numbers.
void RunRebuild(std::string_view name, int32_t record_length, int16_t num_keys, const st::KeyDescription* keys,
                const KeyBuilder& key_builder, RebuildReport& told) {
  Rebuild r{SplitRebuildName(name), told, {}, {}, {}, {}, nullptr, nullptr, nullptr};
  if (record_length > kMaxRecordLength) return st::Fail(st::kRebuildThird);
  if (!HoldSource(r) || !MayGiveAccess(r)) return r.EndEarly();
  const bool data_beside_save = r.report.resumed && RawFileExists(r.names.data_file);
  if (data_beside_save && !KeepDataBesideSave(r)) return r.EndEarly();
  if (!SetOldDataAside(r) || !EraseOldJournal(r.names) || !MakeNewFileSet(r, record_length, num_keys, keys))
    return r.EndEarly();

  if (!st::OpenFileSet(r.files, r.names.build, {}).ok()) return r.EndEarly();
  const auto length = static_cast<size_t>(std::max(record_length, 0));
  r.record.reset(new (std::nothrow) uint8_t[length]);
  if (!r.record) {
    st::Fail(st::kRebuildSecond);
    return r.EndEarly();
  }
  if (!CopyRecords(r, record_length)) return r.EndEarly();
  if (!st::FlushFileSet(r.files).ok() || !BuildIndexes(r, record_length, num_keys, key_builder)) return r.EndEarly();

  r.record.reset();
  const bool messages_closed = !r.messages || r.messages->Close();
  const st::Status message_status = st::LastStatus();
  // The new indexes are on the medium before they take the database's name: a close
  // writes them but does not commit them.
  if (!st::FlushFileSet(r.files).ok()) return r.EndEarly();
  if (!CloseNewFileSet(r.files).ok() || !PutNewFilesInPlace(r, num_keys)) return r.EndEarly();
  if (!messages_closed) st::SetStoreStatus(message_status);
}

}  // namespace

st::Status RebuildFileSet(std::string_view name, int32_t record_length, int16_t num_keys,
                          const st::KeyDescription* keys, const KeyBuilder& key_builder, RebuildReport* report) {
  st::ClearStoreStatus();
  RebuildReport ignored;
  RebuildReport& told = report != nullptr ? *report : ignored;
  told = RebuildReport{};
  RunRebuild(name, record_length, num_keys, keys, key_builder, told);
  return st::LastStatus();
}

st::Status RebuildPatientFileSet(std::string_view name, RebuildReport* report) {
  return RebuildFileSet(
      name, records::kPatientRecordLength, records::kPatientKeyCount, records::PatientKeyDescriptions(),
      [](const uint8_t* bytes, st::KeyNumber k) {
        records::PatientRecord record;
        std::memcpy(&record, bytes, sizeof record);
        return records::PatientKey(record, k);
      },
      report);
}

st::Status RebuildPharmacyFileSet(std::string_view name, RebuildReport* report) {
  return RebuildFileSet(
      name, records::kPharmacyRecordLength, records::kPharmacyKeyCount, records::PharmacyKeyDescriptions(),
      [](const uint8_t* bytes, st::KeyNumber k) {
        records::PharmacyRecord record;
        std::memcpy(&record, bytes, sizeof record);
        return records::PharmacyKey(record, k);
      },
      report);
}

}  // namespace velmora::maintenance
