// Debug builds end the process when an invariant of a store header is broken, naming
// it: each case breaks the state one invariant describes and goes on as the store would.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/invariants.h"
#include "store/file_set.h"
#include "store/filesets.h"
#include "store/journal.h"
#include "store/page_buffer.h"
#include "store/testing/store_fixture.h"

namespace velmora::store {
namespace {

class InvariantTest : public testing::StoreTest {};

TEST_F(InvariantTest, ABrokenInvariantEndsTheProcessNamingIt) {
  if (!platform::kCheckInvariants) GTEST_SKIP() << "a release build leaves the checks out";
  // In this style the child process runs the test binary afresh up to the death statement, rather
  // than going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Make("Set", 30, {{8, 0}});
  struct Case {
    const char* name;
    // The journal's functions do nothing without save mode, so the cases that touch fs->Journal
    // need it on.
    bool save_mode;
    std::function<void(FileSet)> break_and_go_on;
    const char* named;
  };
  const Case cases[] = {
      {"an empty buffer slot marked dirty", false,
       [](FileSet fs) {
         // Relies on the buffer having at least one slot without an owner; the walk has no other
         // end.
         BufferEntry* e = BufferHead();
         while (e->Owner != nullptr) e = e->Next;
         e->Dirty = true;
         static_cast<void>(UsedRecords(fs));
       },
       "page_buffer.h 3"},
      {"a row size that is not the indexes' page sizes", false,
       [](FileSet fs) {
         fs->RowSize += 1;
         static_cast<void>(KeyCount(fs));
       },
       "file_set.h 3"},
      {"a page imaged twice in one unit", true,
       [](FileSet fs) {
         // Added before the unit so that the root already exists. A page first handed out inside
         // the unit would be covered by its allocation record and never imaged.
         AddKey(fs, 1, 1, "FIRST");
         BeginUnit(fs);
         AddKey(fs, 1, 2, "SECOND");
         fs->Journal->pages.clear();  // forgets that the root is imaged
         AddKey(fs, 1, 3, "THIRD");
         // The second image of the root is noticed when the journal is about to be cut and its
         // records are read back.
         EndUnit(fs, true);
       },
       "journal.h 4"},
      {"a slot twice in a unit's write set", true,
       [](FileSet fs) {
         RecordNumber n = 0;
         BeginUnit(fs);
         AddRecord(fs, n, std::string(30, '\0').data());
         fs->Unit.slot_writes.push_back(fs->Unit.slot_writes.back());
         static_cast<void>(UsedRecords(fs));
       },
       "unit_writes.h 1"},
      {"records pending between operations", true,
       [](FileSet fs) {
         // One stray byte is enough, as pending must be empty between operations.
         fs->Journal->pending.push_back(0);
         CheckJournalInvariants(fs);
       },
       "journal.h 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSet fs = Open("Set", c.save_mode);
    EXPECT_DEATH(c.break_and_go_on(fs), std::string("invariant broken: ") + c.named);
    // The state was broken only in the child process, so this process's set is intact and closes
    // normally.
    CloseFileSet(fs);
  }
}

}  // namespace
}  // namespace velmora::store
