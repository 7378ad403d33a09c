// The change journal (.DIA) of a file set in save mode: before-images of the headers
// and index pages that an operation changes, on disk before any of them is
// overwritten, and cut back to its 1-byte filler once the operation's changes are on
// disk. A failed operation is rolled back at once from it; an interrupted one by the
// next OpenFileSet.
//
// Invariants, for a file set in save mode:
//   1. Between operations the journal is 1 byte long and nothing is pending.
//   2. Records are made in memory and reach the file in one write just before the
//      journal is committed, so that whatever a power cut leaves of uncommitted
//      records is a prefix of them followed by the end of the file, never a hole or a
//      mixture that a replay could take for a record.
//   3. Write-ahead: while records are pending, nothing is written to the file set's
//      data or index file; BeforeFileSetWrite commits them first.
//   4. Each page's first image in an operation is its only image; each area's first
//      header record restores it; every header record's link is written back.
#pragma once

#include <cstdint>
#include <vector>

#include "store/file_set.h"
#include "store/format.h"
#include "store/page.h"

namespace velmora::store {

// A header's before-image in its journal form (26 bytes).
struct HeaderImage {
  int KeyNumber = 0;
  uint8_t Bytes[kIndexHeaderSize] = {};
};

// The journal's working state, one per file set opened in save mode.
struct JournalState {
  std::vector<uint8_t> pending;         // records made and not yet written
  std::vector<uint8_t> written;         // records written since the journal was last cut
  int64_t length = kCleanJournalLength; // bytes in the file
  bool committed = true;                // the file's bytes are all committed
  // The current operation: pages already journaled, and each area's header image as
  // it stood when the operation first looked at it.
  struct JournaledPage {
    int16_t k;
    int32_t p;
  };
  std::vector<JournaledPage> pages;
  std::vector<HeaderImage> before;      // first image per area
  std::vector<bool> header_journaled;   // per area: a header record is made
};

// A journal's length not known to this process: the replay reads the file.
inline constexpr int64_t kUnknownLength = -1;

// `length`: the journal file's length at open (1 when clean).
bool AttachJournal(FileSet fs, int64_t length);
void DetachJournal(FileSet fs);

HeaderImage TakeHeaderImage(FileSet fs, int k);
// Journals the operation's first image of area image.KeyNumber with `link`, once per
// operation; a second call for the same area does nothing.
bool JournalHeader(FileSet fs, const HeaderImage& image, int32_t link);
// Journals a page's image before its first change in the operation (once per page).
bool JournalPage(FileSet fs, Page* page);
// A page was just taken for index `k` (AllocateSlot): journals the header the first
// time, and the link of every page taken from the free chain.
bool JournalAllocation(FileSet fs, int k, const HeaderImage& before_allocation, bool reused);
// Slot n of the data file is about to be deleted, its first 4 bytes (`old_link`, 0 for a
// record in use) overwritten by a free-chain link: journals them, so that a rollback
// leaves the record as it was, in use, and not a slot that a rebuild would drop.
bool JournalSlotLink(FileSet fs, int32_t n, int32_t old_link);
// Writes the pending records and commits the journal. Records are always written at
// the journal's known length, never at the file position, so `reposition` has nothing
// left to do; it stays for the callers that name it.
bool CommitJournal(FileSet fs, bool reposition);
// Commits pending records before any write to the file set's data or index file.
bool BeforeFileSetWrite(FileSet fs);
bool TruncateJournal(FileSet fs);
bool Recover(FileSet fs);

// Ends a journaled operation: on success (StoreError 0) cuts the journal; on an error
// replays it, sets every area back as it stood, and reports `rolled_back` when the
// replay worked.
void EndJournaledOperation(FileSet fs, int16_t rolled_back);

}  // namespace velmora::store
