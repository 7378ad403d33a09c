// The change journal (.DIA) of a file set in save mode: before-images of the headers
// and index pages that an operation changes, on disk before any of them is
// overwritten, and cut back to its 1-byte filler once the operation's changes are on
// disk. A failed operation is rolled back at once from it; an interrupted one by the
// next OpenFileSet. The journal only journals: when an operation ends, and what else a
// rollback puts back (the page buffer, a unit's writes), unit.cc decides.
//
// Invariants, for a file set in save mode:
//   1. Between operations the journal is 1 byte long and nothing is pending, unless the
//      replay of a rollback failed (10180): the journal then waits for the next open.
//   2. Records are made in memory and reach the file in one write just before the
//      journal is committed, so that whatever a power cut leaves of uncommitted
//      records is a prefix of them followed by the end of the file, never a hole or a
//      mixture that a replay could take for a record.
//   3. Write-ahead: while records are pending, nothing they restore is overwritten in
//      the file set's data or index file (a row the index file grows by restores
//      nothing); BeforeFileSetWrite commits them first.
//   4. Each page's first image in an operation is its only image; each area's first
//      header record restores it; every header record's link is written back.
//   5. Each data slot is restored by at most one record of an operation: its slot
//      record, or the link of the header record that handed it out. A page or slot
//      handed out by the operation is never imaged afterwards, so no later record
//      overwrites what an earlier one restores.
//   6. Inside a unit (BeginUnit .. EndUnit) "the operation" is the whole unit: images
//      are gathered across its steps, nothing of the data file is written before
//      EndUnit (its writes wait in the unit's write set, unit_writes.h), and the
//      journal is cut only there.
#pragma once

#include <cstdint>
#include <vector>

#include "store/file_set.h"
#include "store/format.h"
#include "store/page.h"
#include "store/status.h"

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
  std::vector<int32_t> slots;           // data slots restored by a record, or handed out
};

// A journal's length not known to this process: the replay reads the file.
inline constexpr int64_t kUnknownLength = -1;

// `length`: the journal file's length at open (1 when clean).
bool AttachJournal(FileSet fs, int64_t length);
void DetachJournal(FileSet fs);

HeaderImage TakeHeaderImage(FileSet fs, int k);
// Journals the operation's first image of area image.KeyNumber with `link`, once per
// operation; a second call for the same area does nothing.
void JournalHeader(FileSet fs, const HeaderImage& image, int32_t link);
// Journals page p of index k as it stands before its first change in the operation
// (once per page; index_file.h's MakePageWritable calls it).
void JournalPage(FileSet fs, int k, int32_t p, const Page* page);
// Page p was just taken for index `k` (AllocateSlot, slots.h): journals the header the first
// time, and the link of every page taken from the free chain.
void JournalAllocation(FileSet fs, int k, int32_t p, const HeaderImage& before_allocation, bool reused);
// Data slot n (RecordLength bytes as they stand) is about to be overwritten or freed:
// journals them once, so that a rollback leaves the record as it was, in use. Nothing
// is journaled for a slot already restored by the operation.
void JournalSlot(FileSet fs, int32_t n, const uint8_t* bytes);
// True when the operation's journal already restores slot n (or handed it out).
bool SlotRestored(FileSet fs, int32_t n);
// Data slot n was just handed out by AddRecord (`reused`: from the free chain, whose
// new head is its old link): journals the data header image `before` with the link
// once per operation, and the link of every further slot taken from the chain.
void JournalSlotAllocation(FileSet fs, int32_t n, const HeaderImage& before, bool reused);
// Writes the pending records at the journal's known length and commits the journal.
[[nodiscard]] Status CommitJournal(FileSet fs);
// Commits pending records before any write to the file set's data or index file.
[[nodiscard]] Status BeforeFileSetWrite(FileSet fs);
// Cuts the journal to its filler byte and commits it: the commit point of an operation.
[[nodiscard]] Status TruncateJournal(FileSet fs);

// True for a file set in save mode: it has a journal.
bool HasJournal(FileSet fs);
// True when the operation's journal has reached the file (written, or not yet cut).
bool JournalReachedFile(FileSet fs);
// True when the operation imaged an index header: it changed an index.
bool IndexesImaged(FileSet fs);
// Drops the records made and never written: they protect nothing that was written.
void DropPendingRecords(FileSet fs);
// Sets every area the operation imaged back as its first image holds it, every cursor
// lost, the rows counted again from the areas.
void RestoreFirstImages(FileSet fs);
// Forgets the operation's images: the next change begins a new operation.
void EndJournalOperation(FileSet fs);
// Debug builds: ends the process, naming it, when invariant 1 is broken. Invariants 4
// and 5 are checked over an operation's records when its journal is cut.
void CheckJournalInvariants(FileSet fs);

// Replays the journal: its records (from memory when this process wrote them, from
// the file otherwise) are read and checked against what the set's files can hold, and
// a journal that does not fit the set is refused (10180) with nothing written; on a set
// opened read-only the replay is refused (10430). Then `before_writing` runs (the caller
// drops its copies of the set's pages there), every image is written back, the files
// are committed and the journal is cut.
[[nodiscard]] Status Recover(FileSet fs, void (*before_writing)(FileSet));

}  // namespace velmora::store
