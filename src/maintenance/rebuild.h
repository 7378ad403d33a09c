// Rebuilding a file set from its data file alone: the old data is set aside as a save
// file, a new file set is made, every record in use is copied, and every index is built
// anew through the caller's key builder. Reports through StoreOk / StoreError; until
// the records are safely copied the save file stays on disk, so a later rebuild starts
// again from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/filesets.h"

namespace velmora::maintenance {

// Key k of a record given as its RecordLength bytes; cut to 30 characters by the caller.
using KeyBuilder = std::function<std::string(const uint8_t* record, store::KeyNumber k)>;

// `name`: data name; index name; optional save name (blanks removed). Duplicates in an
// index without duplicates are dumped into the data name's .MSG file and dropped.
void RebuildFileSet(std::string_view name, int32_t record_length, int16_t num_keys,
                    const store::KeyDescription* keys, const KeyBuilder& key_builder);

// Copies a file block by block; with `erase_source` the source is erased afterwards.
void CopyFile(std::string_view source, std::string_view destination, bool erase_source);

// The rebuild of each database under `name` (the program's own are records::kPatientFileName
// and records::kPharmacyFileName in the current directory), which must not be open.
void RebuildPatientFileSet(std::string_view name);
void RebuildPharmacyFileSet(std::string_view name);

// The rebuild screens' operations: the open file set is closed, the database in the
// current directory rebuilt and opened again whatever the outcome. True when rebuilt
// and open again.
bool RebuildPatientFiles();
bool RebuildPharmacyFiles();

}  // namespace velmora::maintenance
