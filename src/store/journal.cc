#include "store/journal.h"

#include "store/coding.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

HeaderImage TakeHeaderImage(FileSet fs, int k) {
  HeaderImage image;
  image.KeyNumber = k;
  const AreaInfo& a = Area(fs, k);
  EncodeInt32(image.Bytes + 0, a.FirstFree);
  EncodeInt32(image.Bytes + 4, a.FreeCount);
  EncodeInt32(image.Bytes + 8, a.SlotCount);
  EncodeInt32(image.Bytes + 12, a.SlotSize);
  if (k == 0) {
    EncodeInt32(image.Bytes + 16, fs->KeyCount);
  } else {
    EncodeInt32(image.Bytes + 16, a.Root);
    image.Bytes[20] = a.AllowDuplicates ? 1 : 0;
    EncodeInt32(image.Bytes + 22, a.EntryCount);
  }
  return image;
}

// Journal records are not written yet: the steps below keep the journal at its clean
// length so that the places that journal are already in order.
bool JournalHeader(FileSet, const HeaderImage&, int32_t) { return true; }
bool JournalPage(FileSet, Page*) { return true; }
bool CommitJournal(FileSet, bool) { return true; }
bool TruncateJournal(FileSet) { return true; }

bool Recover(FileSet) {
  Fail(kJournalReplayFailed);
  return false;
}

void EndJournaledOperation(FileSet, int16_t) {}

}  // namespace velmora::store
