// The change journal (.DIA) of a file set in save mode: before-images of the headers
// and index pages an operation changes, committed before any of them is overwritten,
// and emptied (cut to its 1-byte filler) once the operation's changes are on disk.
// Until replay and journaling are built, these steps keep the journal clean and do
// nothing else; every place that journals calls them already.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/format.h"
#include "store/page.h"

namespace velmora::store {

// A header's before-image in its journal form (26 bytes).
struct HeaderImage {
  int KeyNumber = 0;
  uint8_t Bytes[kIndexHeaderSize] = {};
};

HeaderImage TakeHeaderImage(FileSet fs, int k);
bool JournalHeader(FileSet fs, const HeaderImage& image, int32_t link);
bool JournalPage(FileSet fs, Page* page);
bool CommitJournal(FileSet fs, bool reposition);
bool TruncateJournal(FileSet fs);
bool Recover(FileSet fs);

// Ends a journaled operation: on success (StoreError 0) cuts the journal; on an error
// replays it and reports `rolled_back` when the replay worked.
void EndJournaledOperation(FileSet fs, int16_t rolled_back);

}  // namespace velmora::store
