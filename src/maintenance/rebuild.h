// Rebuilding a file set from its data file alone: the old data is set aside as a save
// file, a new file set is made, every record in use is copied, and every index is built
// anew through the caller's key builder. Each returns its status, and leaves it in
// StoreOk / StoreError as the store's operations do; until the records are safely
// copied the save file stays on disk, so a later rebuild starts again from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/filesets.h"

namespace velmora::maintenance {

// Key k of a record given as its RecordLength bytes; cut to 30 characters by the caller.
using KeyBuilder = std::function<std::string(const uint8_t* record, store::KeyNumber k)>;

// What a rebuild did beyond copying records, for the caller to tell the user.
struct RebuildReport {
  bool resumed = false;  // started from the save file an earlier rebuild left
  // A data file found beside that save file is never thrown away: it is kept, with its
  // index and journal, in this folder beside the data file ("" when there was none).
  std::string kept_folder;
  // The save file's header: whether its record length was the rebuild's and its slot
  // count a count (when not, every slot was judged by its bytes alone), and that count.
  bool header_trusted = false;
  int32_t header_slots = 0;
  int64_t slots = 0;          // whole slots after the header slot
  int64_t records = 0;        // records copied
  int64_t blank_slots = 0;    // slots within the header's count of zeros only: not copied
  int64_t beyond = 0;         // slots past the header's count (all of them when not trusted)
  int64_t beyond_kept = 0;    // of those, the ones that held a record, copied
  std::string problem;        // a failure the status alone does not explain
};

// `name`: data name; index name; optional save name (blanks removed). Duplicates in an
// index without duplicates are dumped into the data name's .MSG file and dropped.
//
// A slot holds a record when its first four bytes (a free slot's link) are zero and some
// other byte is not: a slot of zeros only is what a file grown by zeros holds, and as a
// record it would hold no text, no date and no time at all. Slots past the count the old
// header gives are examined
// too, so that a damaged header loses nothing; those that hold a record are copied and
// counted in the report, the others left out.
//
// The new files are made under names of their own (NAME-new.DAT, NAME-new.IX) and take
// the owner, group and mode of the files they replace; NAME.DAT is given to the new data
// file only when the whole file set is built, and NAME.SAV erased after that.
store::Status RebuildFileSet(std::string_view name, int32_t record_length, int16_t num_keys,
                             const store::KeyDescription* keys, const KeyBuilder& key_builder,
                             RebuildReport* report = nullptr);

// Copies a file block by block; with `erase_source` the source is erased afterwards.
store::Status CopyFile(std::string_view source, std::string_view destination, bool erase_source);

// The rebuild of each database under `name` (the program's own are records::kPatientFileName
// and records::kPharmacyFileName in the current directory), which must not be open.
store::Status RebuildPatientFileSet(std::string_view name, RebuildReport* report = nullptr);
store::Status RebuildPharmacyFileSet(std::string_view name, RebuildReport* report = nullptr);

// The rebuild screens' operations: the open file set is closed, the database in the
// current directory rebuilt and opened again whatever the outcome. True when rebuilt
// and open again.
bool RebuildPatientFiles(RebuildReport* report = nullptr);
bool RebuildPharmacyFiles(RebuildReport* report = nullptr);

}  // namespace velmora::maintenance
