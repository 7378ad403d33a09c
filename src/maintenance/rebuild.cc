#include "maintenance/rebuild.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "maintenance/raw_file.h"
#include "records/records.h"

namespace velmora::maintenance {

namespace st = velmora::store;

namespace {

constexpr size_t kMaxKeyText = 30;
constexpr int32_t kMaxRecordLength = 65535;
constexpr int16_t kDiskFullIoError = 101;  // the I/O error of a write that found the disk full

struct RebuildNames {
  std::string data;   // the data and index parts, as MakeFileSet takes them
  std::string data_file, index_file, save_file, message_file;
  bool save_named = false;
};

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
  names.save_named = part >= 2;
  names.save_file = st::ForceExtension(names.save_named ? parts[2] : parts[0], "SAV");
  names.message_file = st::ForceExtension(parts[0], "MSG");
  return names;
}

// The message file of rejected duplicates, created by the first one of a run. Its
// failures are 9500 + the I/O error.
class MessageFile {
 public:
  explicit MessageFile(std::string path) : path_(std::move(path)) {}
  ~MessageFile() { Close(); }

  bool WriteDuplicate(const std::string& key, st::KeyNumber k, const uint8_t* record, int32_t length) {
    if (!file_.IsOpen() && !file_.Create(path_)) return FailIo();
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
  bool FailIo() {
    const int16_t io_error = st::StoreError == st::kDiskFull ? kDiskFullIoError : st::StoreDosError;
    st::Fail(static_cast<int16_t>(st::kMessageFileBase + io_error));
    return false;
  }
  std::string path_;
  RawFile file_;
};

// A file set whose close failed stays open and keeps its files locked, which would
// stop every later rebuild of this run: the close is tried once more, and that answer
// stands (a second close that succeeds has written everything).
void CloseNewFileSet(st::FileSet& files) {
  st::CloseFileSet(files);
  if (!st::StoreOk && files != nullptr) st::CloseFileSet(files);
}

// The new file set and what the rebuild holds open. EndEarly lets everything go and
// keeps the failure that ended the rebuild as its status.
struct Rebuild {
  st::FileSet files = nullptr;
  RawFile save;
  std::unique_ptr<uint8_t[]> record;  // the record read, added or keyed
  std::unique_ptr<MessageFile> messages;

  void EndEarly() {
    const StatusSnapshot failure;
    save.Close();
    record.reset();
    if (files != nullptr) CloseNewFileSet(files);
    messages.reset();
    failure.Restore();
  }
};

// Sets the old data file aside as the save file (or finds the one an interrupted
// rebuild left). False with the status set when there is nothing to rebuild from.
bool SetOldDataAside(const RebuildNames& names) {
  // A data file in use by a running program must not be taken from under it: what it
  // wrote after the rename would be lost. Held locked until it has been set aside.
  RawFile in_use_check;
  if (RawFileExists(names.data_file) && !in_use_check.Open(names.data_file, false, true)) return false;
  const bool renamed = RenameRaw(names.data_file, names.save_file);
  in_use_check.Close();
  // The save file's name is on the medium before the new data file replaces the old.
  if (renamed) return CommitDirectoryOf(names.save_file) && CommitDirectoryOf(names.data_file);
  if (RawFileExists(names.save_file)) {
    st::ClearStoreStatus();
    return true;
  }
  if (!names.save_named) {
    st::Fail(st::kRebuildFirst);
    return false;
  }
  st::ClearStoreStatus();
  EraseRaw(names.index_file);
  st::ClearStoreStatus();
  CopyFile(names.data_file, names.save_file, true);
  return st::StoreOk;
}

// A slot holds a record when its first four bytes, a free slot's link, are zero.
bool InUse(const uint8_t* slot) {
  return std::all_of(slot, slot + 4, [](uint8_t b) { return b == 0; });
}

bool CopyRecords(Rebuild& r, int32_t record_length) {
  const auto length = static_cast<size_t>(record_length);
  // The first slot is the old data header, never a record, even when damage has left
  // its first four bytes zero.
  bool read = r.save.ReadExact(r.record.get(), length);
  if (read) read = r.save.ReadExact(r.record.get(), length);
  while (read) {
    if (InUse(r.record.get())) {
      st::RecordNumber n = 0;
      st::AddRecord(r.files, n, r.record.get());
      if (!st::StoreOk) return false;
    }
    st::ClearStoreStatus();
    read = r.save.ReadExact(r.record.get(), length);
  }
  if (st::StoreError != st::kReadPastEnd) return false;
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
    st::DeleteKey(r.files, earlier, i, BuildKey(key_builder, r.record.get(), earlier));
    // An entry that was added a moment ago and cannot be removed would point at a
    // free slot: that ends the rebuild rather than leave a broken index.
    if (!st::StoreOk && st::StoreError != st::kEntryNotFound) return false;
  }
  st::DeleteRecord(r.files, i);
  return st::StoreOk;
}

bool BuildIndexes(Rebuild& r, int32_t record_length, int16_t num_keys, const KeyBuilder& key_builder,
                  const std::string& message_path) {
  const st::RecordNumber count = st::UsedRecords(r.files);
  for (st::KeyNumber k = 1; k <= num_keys; ++k) {
    for (st::RecordNumber i = 1; i <= count; ++i) {
      st::GetRecord(r.files, i, r.record.get());
      if (!st::StoreOk) return false;
      if (!InUse(r.record.get())) continue;
      const std::string key = BuildKey(key_builder, r.record.get(), k);
      st::AddKey(r.files, k, i, key);
      if (st::StoreOk) continue;
      if (st::StoreError != st::kEntryExists) return false;
      if (!r.messages) r.messages = std::make_unique<MessageFile>(message_path);
      if (!r.messages->WriteDuplicate(key, k, r.record.get(), record_length)) return false;
      if (!DropDuplicate(r, key_builder, i, k)) return false;
    }
  }
  return true;
}

}  // namespace

void RebuildFileSet(std::string_view name, int32_t record_length, int16_t num_keys, const st::KeyDescription* keys,
                    const KeyBuilder& key_builder) {
  st::ClearStoreStatus();
  const RebuildNames names = SplitRebuildName(name);
  if (record_length > kMaxRecordLength) return st::Fail(st::kRebuildThird);
  if (!SetOldDataAside(names)) return;

  Rebuild r;
  st::MakeFileSet(names.data, record_length, num_keys, keys);
  if (!st::StoreOk) return;
  st::OpenFileSet(r.files, names.data, false, false, false, false);
  if (!st::StoreOk) return;

  const auto length = static_cast<size_t>(std::max(record_length, 0));
  r.record.reset(new (std::nothrow) uint8_t[length]);
  if (!r.record) {
    CloseNewFileSet(r.files);
    return st::Fail(st::kRebuildSecond);
  }

  if (!r.save.Open(names.save_file) || !CopyRecords(r, record_length)) return r.EndEarly();
  st::FlushFileSet(r.files);
  if (!st::StoreOk || !r.save.Close() || !EraseRaw(names.save_file) || !CommitDirectoryOf(names.save_file))
    return r.EndEarly();

  if (!BuildIndexes(r, record_length, num_keys, key_builder, names.message_file)) return r.EndEarly();

  r.record.reset();
  const bool messages_closed = !r.messages || r.messages->Close();
  const StatusSnapshot message_status;
  // The new indexes are on the medium before the rebuild reports them made: a close
  // writes them but does not commit them.
  st::FlushFileSet(r.files);
  if (!st::StoreOk) return r.EndEarly();
  CloseNewFileSet(r.files);
  if (st::StoreOk && !messages_closed) message_status.Restore();
}

void RebuildPatientFileSet(std::string_view name) {
  RebuildFileSet(name, records::kPatientRecordLength, records::kPatientKeyCount, records::PatientKeyDescriptions(),
                 [](const uint8_t* bytes, st::KeyNumber k) {
                   records::PatientRecord record;
                   std::memcpy(&record, bytes, sizeof record);
                   return records::PatientKey(record, k);
                 });
}

void RebuildPharmacyFileSet(std::string_view name) {
  RebuildFileSet(name, records::kPharmacyRecordLength, records::kPharmacyKeyCount, records::PharmacyKeyDescriptions(),
                 [](const uint8_t* bytes, st::KeyNumber k) {
                   records::PharmacyRecord record;
                   std::memcpy(&record, bytes, sizeof record);
                   return records::PharmacyKey(record, k);
                 });
}

}  // namespace velmora::maintenance
