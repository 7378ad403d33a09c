// The rebuild of a file set from a data file of arbitrary bytes, with or without the save
// file an interrupted rebuild leaves and a stale index beside it. A failure must be a
// status; a success must leave a file set that passes the integrity check, whose records
// in use all come from the old data (all of them when no duplicate was dropped) and are
// each reachable through every index by the key the rebuild built, no save file, and a
// data file found beside the save file kept unchanged.
//
// Input: a flags byte (bits 0-1 the database: patients, pharmacies, or a file set of the
// input's own shape; bit 2 a data file, bit 3 a save file, bit 4 a stale index; bit 5 the
// three-part name with its own index and save names), for the own shape a record length,
// a key count and per key a length and a duplicates byte, then for each file present a
// 16-bit length and that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "maintenance/rebuild.h"
#include "records/records.h"
#include "store/filesets.h"
#include "store/integrity.h"

namespace {

namespace st = velmora::store;
namespace mt = velmora::maintenance;
using velmora::fuzz::Expect;
using velmora::fuzz::InputBytes;
using velmora::fuzz::InScratch;

constexpr size_t kMaxKeyText = 30;

// The key builder of a file set of the input's own shape: key k is the record's bytes
// from offset 2k, as long as the record's byte 4 says (so a key may be too long).
std::string OwnKey(const uint8_t* record, int32_t length, st::KeyNumber k) {
  const auto size = static_cast<size_t>(length);
  const size_t from = std::min(size, static_cast<size_t>(2 * k));
  const size_t wanted = size > 4 ? record[4] % 32 : 0;
  return std::string(reinterpret_cast<const char*>(record) + from, std::min(wanted, size - from));
}

struct Shape {
  int32_t record_length = 0;
  int16_t key_count = 0;
  st::KeyDescriptions keys{};
  mt::KeyBuilder builder;
};

// A database of the program's own: its records, key descriptions and key builder.
template <class Record>
Shape DatabaseShape(int16_t key_count, const st::KeyDescription* keys,
                    std::string (*key_of)(const Record&, st::KeyNumber)) {
  Shape shape;
  shape.record_length = sizeof(Record);
  shape.key_count = key_count;
  std::copy_n(keys, key_count, shape.keys);
  shape.builder = [key_of](const uint8_t* bytes, st::KeyNumber k) {
    Record record;
    std::memcpy(&record, bytes, sizeof record);
    return key_of(record, k);
  };
  return shape;
}

Shape ShapeFrom(uint8_t kind, InputBytes& in) {
  namespace rc = velmora::records;
  if (kind == 0) return DatabaseShape(rc::kPatientKeyCount, rc::PatientKeyDescriptions(), &rc::PatientKey);
  if (kind == 1) return DatabaseShape(rc::kPharmacyKeyCount, rc::PharmacyKeyDescriptions(), &rc::PharmacyKey);
  Shape shape;
  shape.record_length = in.Byte() % 160;
  shape.key_count = static_cast<int16_t>(in.Byte() % 4);
  for (int k = 0; k < shape.key_count; ++k) {
    shape.keys[k].KeyLength = static_cast<uint8_t>(in.Byte() % 33);
    shape.keys[k].AllowDuplicates = static_cast<uint8_t>(in.Byte() % 3);
  }
  const int32_t length = shape.record_length;
  shape.builder = [length](const uint8_t* record, st::KeyNumber k) { return OwnKey(record, length, k); };
  return shape;
}

bool InUse(const std::string& slot) { return slot.size() >= 4 && st::SlotInUse(slot.data()); }

// The records of an old data file: whole slots after the header slot, link zero, and
// not zeros only (a slot of zeros holds no record, wherever it lies).
std::multiset<std::string> OldRecords(const std::string& data, int32_t record_length) {
  std::multiset<std::string> records;
  const auto length = static_cast<size_t>(record_length);
  if (length == 0) return records;
  for (size_t at = length; at + length <= data.size(); at += length) {
    std::string slot = data.substr(at, length);
    if (InUse(slot) && slot.find_first_not_of('\0') != std::string::npos) records.insert(std::move(slot));
  }
  return records;
}

// Every (key, record) pair of index k, walked in key order.
std::set<std::pair<std::string, st::RecordNumber>> Entries(st::FileSet fs, st::KeyNumber k) {
  std::set<std::pair<std::string, st::RecordNumber>> entries;
  std::string key;
  st::RecordNumber n = 0;
  st::Status walk = st::SearchKey(fs, k, n, key);
  while (walk.ok()) {
    Expect(entries.emplace(key, n).second, "an index lists one entry twice");
    walk = st::NextKey(fs, k, n, key);
  }
  Expect(walk.code() == st::kEndOfIndex || walk.code() == st::kNoKeyAtOrAbove, "walking a rebuilt index fails");
  return entries;
}

void CheckRebuilt(const std::string& name, const std::string& data_file, const Shape& shape, const std::multiset<std::string>& old_records,
                  const std::string& save_file, const std::string& message_file) {
  Expect(velmora::fuzz::ReadFile(save_file).empty(), "the save file is left after a rebuild that succeeded");
  st::FileSet fs = nullptr;
  Expect(st::OpenFileSet(fs, name, {}).ok(), "the rebuilt file set does not open");
  Expect(st::RecordLength(fs) == shape.record_length, "the rebuilt file set has another record length");
  const st::IntegrityReport report = st::CheckFileSet(fs);
  if (!report.Clean()) std::fprintf(stderr, "%s\n", report.problems.front().c_str());
  Expect(report.Clean(), "the rebuilt file set fails its integrity check");

  std::multiset<std::string> remaining = old_records;
  std::vector<std::pair<st::RecordNumber, std::string>> in_use;
  std::string slot(static_cast<size_t>(shape.record_length), '\0');
  Expect(!slot.empty(), "a rebuild without a record length answers success");
  // Every slot of the new data file after its header, free ones included.
  const auto slots = static_cast<st::RecordNumber>(velmora::fuzz::ReadFile(data_file).size() / slot.size()) - 1;
  for (st::RecordNumber n = 1; n <= slots; ++n) {
    if (!st::GetRecord(fs, n, slot.data()).ok() || !InUse(slot)) continue;
    auto old = remaining.find(slot);
    if (old == remaining.end()) for (unsigned char c : slot) std::fprintf(stderr, "%02x", c);
    Expect(old != remaining.end(), "a rebuilt record is not one of the old records in use");
    remaining.erase(old);
    in_use.emplace_back(n, slot);
  }
  const bool dropped_any = !velmora::fuzz::ReadFile(message_file).empty();
  Expect(dropped_any || remaining.empty(), "old records in use are missing after the rebuild");

  for (st::KeyNumber k = 1; k <= shape.key_count; ++k) {
    const auto entries = Entries(fs, k);
    Expect(entries.size() == in_use.size(), "an index of the rebuilt set has entries without records");
    for (const auto& [n, record] : in_use) {
      std::string key = shape.builder(reinterpret_cast<const uint8_t*>(record.data()), k);
      if (key.size() > kMaxKeyText) key.resize(kMaxKeyText);
      Expect(entries.count({key, n}) == 1, "a rebuilt record is not reachable by its key");
    }
  }
  Expect(st::CloseFileSet(fs).ok(), "the rebuilt file set does not close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes in{data, data + size};
  const uint8_t flags = in.Byte();
  const uint8_t kind = std::min<uint8_t>(flags & 3, 2);
  const Shape shape = ShapeFrom(kind, in);

  velmora::fuzz::EmptyScratch();
  const bool three_part = (flags & 32) != 0;
  const std::string data_file = InScratch("R.DAT");
  const std::string index_file = InScratch(three_part ? "RI.IX" : "R.IX");
  const std::string save_file = InScratch(three_part ? "RS.SAV" : "R.SAV");
  const std::string name = three_part ? InScratch("R") + ";" + InScratch("RI") + ";" + InScratch("RS") : InScratch("R");
  std::string old_data, kept_data;
  bool have_save = false;
  for (const auto& [bit, path] : {std::pair{4, data_file}, std::pair{8, save_file}, std::pair{16, index_file}}) {
    if (!(flags & bit)) continue;
    const std::string bytes = in.Take(in.Word());
    velmora::fuzz::WriteFile(path, bytes);
    if (bit == 4) old_data = kept_data = bytes;
    if (bit == 8) have_save = true;
  }
  // An interrupted rebuild's save file is what the rebuild starts from again.
  if (have_save) old_data = velmora::fuzz::ReadFile(save_file);

  velmora::fuzz::StartStore();
  st::Status rebuilt;
  if (kind == 0 && !three_part) {
    rebuilt = mt::RebuildPatientFileSet(name);
  } else if (kind == 1 && !three_part) {
    rebuilt = mt::RebuildPharmacyFileSet(name);
  } else {
    rebuilt = mt::RebuildFileSet(name, shape.record_length, shape.key_count, shape.keys, shape.builder);
  }
  if (rebuilt.ok()) {
    const std::string open_name = three_part ? InScratch("R") + ";" + InScratch("RI") : name;
    CheckRebuilt(open_name, data_file, shape, OldRecords(old_data, shape.record_length), save_file, InScratch("R.MSG"));
    // A data file beside the save file is never thrown away: it is kept as it was.
    if (have_save && (flags & 4))
      Expect(velmora::fuzz::ReadFile(InScratch("R-kept-1/R.DAT")) == kept_data, "a data file beside the save file is lost");
  }
  velmora::fuzz::StopStore();
  return 0;
}

