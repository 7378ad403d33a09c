#include "store/key_update.h"

#include <array>
#include <initializer_list>
#include <cstring>
#include <limits>

#include "store/filesets.h"
#include "store/format.h"
#include "store/index_file.h"
#include "store/journal.h"
#include "store/key_search.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/slots.h"
#include "store/status.h"
#include "store/storage_file.h"
#include "store/unit.h"
#include "store/unit_writes.h"

namespace velmora::store {

namespace {

// One item in its wide in-page form, held outside any page while it moves.
using Item = std::array<uint8_t, kWideItemSize>;

void GetItem(const Page* page, int i, Item& item) { std::memcpy(item.data(), ItemBytes(page, i), kWideItemSize); }
void PutItem(Page* page, int i, const Item& item) { std::memcpy(ItemBytes(page, i), item.data(), kWideItemSize); }
int32_t ChildOf(const Item& item) { return DecodeInt32(item.data() + kItemChildOffset); }
void SetChildOf(Item& item, int32_t child) { EncodeInt32(item.data() + kItemChildOffset, child); }

// The working state of one AddKey or DeleteKey.
struct KeyUpdate {
  KeyUpdate(FileSet f, int key_number, RecordNumber n, std::string_view entry_key)
      : fs(f), k(key_number), area(Area(f, key_number)), key(entry_key), number(n), duplicates(area.AllowDuplicates) {}

  FileSet fs;
  int k;
  AreaInfo& area;
  std::string_view key;
  RecordNumber number;
  bool duplicates;

  Item rising{};        // the item a split (or the new entry) passes to the parent
  bool is_rising = false;
  bool done = true;     // the entry was inserted / deleted
  bool underflow = false;

  HeaderImage header{};  // the index header as it was when the operation began

  // The pages of the recursion from the root down to the current one.
  std::array<int32_t, kMaxPathDepth> descent{};
  int depth = 0;
};

constexpr Status kDamaged{kDamagedStructure};

bool OnDescent(const KeyUpdate& u, int32_t page_number) {
  for (int d = 0; d < u.depth; ++d)
    if (u.descent[static_cast<size_t>(d)] == page_number) return true;
  return false;
}

// A tree deeper than the path, or a child that points back up, is damaged: stop
// before anything below it is read or changed.
[[nodiscard]] Status Descend(KeyUpdate& u, int32_t page_number) {
  if (u.depth >= kMaxPathDepth || OnDescent(u, page_number)) return kDamaged;
  u.descent[static_cast<size_t>(u.depth++)] = page_number;
  return kOk;
}

void Ascend(KeyUpdate& u) { --u.depth; }

// ---- journal steps (save mode only) ----

// The header image taken at the start goes into the journal once (the journal ignores
// a second call): at the first page allocation, which AllocateSlot journals with the
// page's link, or here with -2 when nothing else is to be restored.
void JournalHeaderOnce(KeyUpdate& u, int32_t link) {
  if (u.fs->SaveMode) JournalHeader(u.fs, u.header, link);
}

// The pages an update changes together, made writable in turn; the first failure ends it.
[[nodiscard]] Status MakeWritable(std::initializer_list<Page*> pages) {
  for (Page* page : pages)
    if (const Status writable = MakePageWritable(page); !writable.ok()) return writable;
  return kOk;
}

// Releasing a page writes the free-chain link over its first bytes on disk at once, not
// through the buffer; ReleaseSlot commits the journal holding its before-image first.
[[nodiscard]] Status ReleaseTreePage(KeyUpdate& u, Page* page) { return ReleasePage(u.fs, u.k, page); }

// The end of a journaled operation: the journal on disk, then every changed page and
// header, then the index file committed. Inside a unit the pages wait in the buffer
// for the unit's end.
[[nodiscard]] Status FinishJournaled(KeyUpdate& u) {
  JournalHeaderOnce(u, kNoLinkToRestore);
  if (InUnit(u.fs)) return kOk;
  if (const Status committed = CommitJournal(u.fs); !committed.ok()) return committed;
  if (const Status flushed = FlushIndexes(u.fs, false); !flushed.ok()) return flushed;
  return CommitFile(u.fs->IndexFile);
}

// ---- insertion ----

// Lines up the items of `page` with the rising item placed after item `after`.
int LineUpWithRising(const KeyUpdate& u, const Page* page, int after, Item* line) {
  int n = 0;
  for (int i = 1; i <= after; ++i) GetItem(page, i, line[n++]);
  line[n++] = u.rising;
  for (int i = after + 1; i <= ItemCount(page); ++i) GetItem(page, i, line[n++]);
  return n;
}

int LineUpAll(const Page* page, Item* line) {
  for (int i = 1; i <= ItemCount(page); ++i) GetItem(page, i, line[i - 1]);
  return ItemCount(page);
}

// Passes items from the full page (at `position` of the parent) to a sibling with
// room; `shifted` stays false when there is no such sibling.
[[nodiscard]] Status ShiftToSibling(KeyUpdate& u, Page* page, int32_t page_number, int after, int position,
                                    int32_t parent, bool& shifted) {
  shifted = false;
  if (position == -1) return kOk;  // the root has no siblings
  Page* up = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, parent, &up); !fetched.ok()) return fetched;
  const int up_count = ItemCount(up);
  int32_t here;
  if (const Status child = ChildAt(up, position, here); !child.ok()) return child;
  if (here != page_number) return kDamaged;
  const bool right = position < up_count;
  if (!right && position < 1) return kDamaged;
  const int separator = right ? position + 1 : position;
  const int32_t sibling_number =
      right ? ItemChild(up, position + 1) : (position == 1 ? LeftChild(up) : ItemChild(up, position - 1));
  if (sibling_number == page_number || sibling_number == parent || OnDescent(u, sibling_number)) return kDamaged;
  Page* sibling = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, sibling_number, &sibling); !fetched.ok()) return fetched;
  if (ItemCount(sibling) >= kPageItems) return kOk;
  if (const Status writable = MakeWritable({up, sibling}); !writable.ok()) return writable;

  Page* left = right ? page : sibling;
  Page* right_page = right ? sibling : page;
  const int32_t right_number = right ? sibling_number : page_number;
  std::array<Item, 2 * kPageItems + 2> line;
  int total = left == page ? LineUpWithRising(u, left, after, line.data()) : LineUpAll(left, line.data());
  Item& down = line[static_cast<size_t>(total++)];
  GetItem(up, separator, down);
  SetChildOf(down, LeftChild(right_page));
  total += right_page == page ? LineUpWithRising(u, right_page, after, line.data() + total)
                              : LineUpAll(right_page, line.data() + total);

  // The full page ends with total div 2 items, the sibling with (total - 1) div 2.
  const int left_count = right ? total / 2 : (total - 1) / 2;
  for (int i = 0; i < left_count; ++i) PutItem(left, i + 1, line[static_cast<size_t>(i)]);
  SetItemCount(left, left_count);
  Item going_up = line[static_cast<size_t>(left_count)];
  SetLeftChild(right_page, ChildOf(going_up));
  SetChildOf(going_up, right_number);
  for (int i = left_count + 1; i < total; ++i) PutItem(right_page, i - left_count, line[static_cast<size_t>(i)]);
  SetItemCount(right_page, total - left_count - 1);
  PutItem(up, separator, going_up);
  shifted = true;
  return kOk;
}

// Splits the full page: 31 items stay, the middle one rises, 31 go to a new page.
[[nodiscard]] Status Split(KeyUpdate& u, Page* page, int after) {
  int32_t new_number;
  Page* new_page = nullptr;
  if (const Status made = NewPage(u.fs, u.k, &new_number, &new_page); !made.ok()) return made;
  if (const Status writable = MakePageWritable(new_page); !writable.ok()) return writable;
  std::array<Item, kPageItems + 1> line;
  LineUpWithRising(u, page, after, line.data());
  for (int i = 0; i < kOrder; ++i) PutItem(page, i + 1, line[static_cast<size_t>(i)]);
  for (int i = 0; i < kOrder; ++i) PutItem(new_page, i + 1, line[static_cast<size_t>(kOrder + 1 + i)]);
  SetItemCount(page, kOrder);
  SetItemCount(new_page, kOrder);
  Item middle = line[kOrder];
  SetLeftChild(new_page, ChildOf(middle));
  SetChildOf(middle, new_number);
  u.rising = middle;
  return kOk;
}

// Puts the rising item after item `after` of the page (at `position` of the parent).
[[nodiscard]] Status InsertItem(KeyUpdate& u, int32_t page_number, int after, int position, int32_t parent) {
  Page* page = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, page_number, &page); !fetched.ok()) return fetched;
  const int count = ItemCount(page);
  if (after < 0 || after > count) return kDamaged;
  if (const Status writable = MakePageWritable(page); !writable.ok()) return writable;
  if (count < kPageItems) {
    MoveItems(page, after + 1, after + 2, count - after);
    PutItem(page, after + 1, u.rising);
    SetItemCount(page, count + 1);
    u.is_rising = false;
  } else {
    bool shifted = false;
    if (const Status shift = ShiftToSibling(u, page, page_number, after, position, parent, shifted); !shift.ok())
      return shift;
    if (shifted) {
      u.is_rising = false;
    } else if (const Status split = Split(u, page, after); !split.ok()) {
      return split;
    }
  }
  return kOk;
}

[[nodiscard]] Status Insert(KeyUpdate& u, int32_t page_number, int position, int32_t parent) {
  if (page_number == 0) {  // below a leaf: the new entry rises into it
    u.is_rising = true;
    u.rising.fill(0);
    EncodeInt32(u.rising.data() + kItemReferenceOffset, u.number);
    u.rising[kItemKeyOffset] = static_cast<uint8_t>(u.key.size());
    std::memcpy(u.rising.data() + kItemKeyOffset + 1, u.key.data(), u.key.size());
    return kOk;
  }
  if (const Status descended = Descend(u, page_number); !descended.ok()) return descended;
  const Page* page = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, page_number, &page); !fetched.ok()) return fetched;
  const PageSearch found = SearchPage(page, u.key, u.number, u.duplicates);
  if (found.Matched()) {
    u.done = false;
    u.is_rising = false;
    Ascend(u);
    return kOk;
  }
  int32_t child;
  if (const Status below = ChildAt(page, found.Below, child); !below.ok()) return below;
  if (const Status inserted = Insert(u, child, found.Below, page_number); !inserted.ok()) return inserted;
  Ascend(u);
  return u.is_rising ? InsertItem(u, page_number, found.Below, position, parent) : kOk;
}

// ---- deletion ----

// The page at `position` of the parent holds one item too few (30): it borrows from a
// sibling, or the two merge into one full page and the separator leaves the parent.
[[nodiscard]] Status Underflow(KeyUpdate& u, int32_t parent_number, int32_t short_number, int position) {
  constexpr int kShortCount = kMinPageItems - 1;  // the short page's items
  Page* parent = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, parent_number, &parent); !fetched.ok()) return fetched;
  Page* short_page = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, short_number, &short_page); !fetched.ok()) return fetched;
  const int parent_count = ItemCount(parent);
  int32_t here;
  if (const Status child = ChildAt(parent, position, here); !child.ok()) return child;
  if (here != short_number || ItemCount(short_page) != kShortCount) return kDamaged;
  // The right sibling, unless the short page is the parent's last child.
  const bool from_right = position < parent_count;
  if (!from_right && position < 1) return kDamaged;
  const int32_t sibling_number = from_right ? ItemChild(parent, position + 1)
                                            : (position == 1 ? LeftChild(parent) : ItemChild(parent, position - 1));
  if (sibling_number == short_number || sibling_number == parent_number || OnDescent(u, sibling_number))
    return kDamaged;
  Page* sibling = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, sibling_number, &sibling); !fetched.ok()) return fetched;
  const int sibling_count = ItemCount(sibling);
  if (sibling_count < kMinPageItems) return kDamaged;
  if (const Status writable = MakeWritable({parent, short_page, sibling}); !writable.ok()) return writable;
  // Items the short page takes over, its separator among them; 0 means a merge.
  const int borrowed = (sibling_count - kShortCount) / 2;
  Item item;
  if (from_right) {
    const int separator = position + 1;
    GetItem(parent, separator, item);
    SetChildOf(item, LeftChild(sibling));
    PutItem(short_page, kShortCount + 1, item);
    if (borrowed > 0) {
      for (int i = 1; i <= borrowed - 1; ++i) CopyItem(short_page, kShortCount + 1 + i, sibling, i);
      GetItem(sibling, borrowed, item);
      SetLeftChild(sibling, ChildOf(item));
      SetChildOf(item, sibling_number);
      PutItem(parent, separator, item);
      MoveItems(sibling, borrowed + 1, 1, sibling_count - borrowed);
      SetItemCount(sibling, sibling_count - borrowed);
      SetItemCount(short_page, kShortCount + borrowed);
      u.underflow = false;
    } else {
      for (int i = 1; i <= kMinPageItems; ++i) CopyItem(short_page, kShortCount + 1 + i, sibling, i);
      MoveItems(parent, separator + 1, separator, parent_count - separator);
      SetItemCount(parent, parent_count - 1);
      SetItemCount(short_page, kPageItems);
      if (const Status released = ReleaseTreePage(u, sibling); !released.ok()) return released;
      u.underflow = parent_count - 1 < kMinPageItems;
    }
  } else {
    const int separator = position;
    if (borrowed > 0) {
      MoveItems(short_page, 1, 1 + borrowed, kShortCount);
      GetItem(parent, separator, item);
      SetChildOf(item, LeftChild(short_page));
      PutItem(short_page, borrowed, item);
      for (int i = 1; i <= borrowed - 1; ++i) CopyItem(short_page, i, sibling, sibling_count - borrowed + 1 + i);
      GetItem(sibling, sibling_count - borrowed + 1, item);
      SetLeftChild(short_page, ChildOf(item));
      SetChildOf(item, short_number);
      PutItem(parent, separator, item);
      SetItemCount(sibling, sibling_count - borrowed);
      SetItemCount(short_page, kShortCount + borrowed);
      u.underflow = false;
    } else {
      GetItem(parent, separator, item);
      SetChildOf(item, LeftChild(short_page));
      PutItem(sibling, kMinPageItems + 1, item);
      for (int i = 1; i <= kShortCount; ++i) CopyItem(sibling, kMinPageItems + 1 + i, short_page, i);
      SetItemCount(sibling, kPageItems);
      SetItemCount(parent, parent_count - 1);
      if (const Status released = ReleaseTreePage(u, short_page); !released.ok()) return released;
      u.underflow = parent_count - 1 < kMinPageItems;
    }
  }
  return kOk;
}

// Replaces the matched item of page `holder_number` by the greatest entry of the
// subtree at page `subtree_number`, which loses it.
[[nodiscard]] Status ReplaceByPredecessor(KeyUpdate& u, int32_t subtree_number, int32_t holder_number, int matched) {
  if (const Status descended = Descend(u, subtree_number); !descended.ok()) return descended;
  Page* page = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, subtree_number, &page); !fetched.ok()) return fetched;
  const int count = ItemCount(page);
  if (count < kMinPageItems) return kDamaged;  // never the root
  const int32_t last_child = ItemChild(page, count);
  if (last_child != 0) {
    if (const Status replaced = ReplaceByPredecessor(u, last_child, holder_number, matched); !replaced.ok())
      return replaced;
    Ascend(u);
    return u.underflow ? Underflow(u, subtree_number, last_child, count) : kOk;
  }
  Ascend(u);
  Page* holder = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, holder_number, &holder); !fetched.ok()) return fetched;
  if (matched < 1 || matched > ItemCount(holder)) return kDamaged;
  if (const Status writable = MakeWritable({holder, page}); !writable.ok()) return writable;
  Item last;
  GetItem(page, count, last);
  SetChildOf(last, ItemChild(holder, matched));
  PutItem(holder, matched, last);
  SetItemCount(page, count - 1);
  u.underflow = count - 1 < kMinPageItems;
  return kOk;
}

[[nodiscard]] Status Delete(KeyUpdate& u, int32_t page_number) {
  if (page_number == 0) {  // below a leaf: not found
    u.done = false;
    u.underflow = false;
    return kOk;
  }
  if (const Status descended = Descend(u, page_number); !descended.ok()) return descended;
  Page* page = nullptr;
  if (const Status fetched = ReadPage(u.fs, u.k, page_number, &page); !fetched.ok()) return fetched;
  const PageSearch found = SearchPage(page, u.key, u.number, u.duplicates);
  int32_t child;
  if (const Status below = ChildAt(page, found.Below, child); !below.ok()) return below;
  if (found.Matched()) {
    if (child == 0) {
      const int count = ItemCount(page);
      // A page other than the root that holds fewer than 31 items cannot be repaired.
      if (u.depth > 1 && count < kMinPageItems) return kDamaged;
      if (const Status writable = MakePageWritable(page); !writable.ok()) return writable;
      MoveItems(page, found.Probe + 1, found.Probe, count - found.Probe);
      SetItemCount(page, count - 1);
      u.underflow = count - 1 < kMinPageItems;
      Ascend(u);
      return kOk;
    }
    if (const Status replaced = ReplaceByPredecessor(u, child, page_number, found.Probe); !replaced.ok())
      return replaced;
  } else if (const Status deleted = Delete(u, child); !deleted.ok()) {
    return deleted;
  }
  Ascend(u);
  return u.underflow ? Underflow(u, page_number, child, found.Below) : kOk;
}

}  // namespace

Status AddKeySteps(FileSet fs, int k, RecordNumber n, std::string_view key, bool& inserted) {
  inserted = false;
  AreaInfo& area = Area(fs, k);
  key = CutKey(key);
  if (static_cast<int>(key.size()) > area.KeyLength) return Status(kKeyTooLong);
  // A count that cannot grow belongs to a damaged header, not to a real index.
  if (area.EntryCount == std::numeric_limits<int32_t>::max()) return kDamaged;
  if (const Status marked = MarkChanged(fs); !marked.ok()) return marked;
  area.PathValid = false;
  KeyUpdate u(fs, k, n, key);
  if (fs->SaveMode) u.header = TakeHeaderImage(fs, k);
  if (const Status status = Insert(u, area.Root, -1, 0); !status.ok()) return status;
  if (u.is_rising) {  // the root was split, or the tree was empty: a new root
    int32_t root_number;
    Page* root = nullptr;
    if (const Status made = NewPage(u.fs, u.k, &root_number, &root); !made.ok()) return made;
    if (const Status writable = MakePageWritable(root); !writable.ok()) return writable;
    SetItemCount(root, 1);
    SetLeftChild(root, area.Root);
    PutItem(root, 1, u.rising);
    area.Root = root_number;
  }
  if (u.done) {
    area.EntryCount += 1;
    area.HeaderDirty = true;
  }
  if (fs->SaveMode) {
    if (const Status finished = FinishJournaled(u); !finished.ok()) return finished;
  }
  inserted = u.done;
  return kOk;
}

Status DeleteKeySteps(FileSet fs, int k, RecordNumber n, std::string_view key, bool& deleted) {
  deleted = false;
  AreaInfo& area = Area(fs, k);
  key = CutKey(key);
  if (const Status marked = MarkChanged(fs); !marked.ok()) return marked;
  area.PathValid = false;
  KeyUpdate u(fs, k, n, key);
  if (fs->SaveMode) {
    u.header = TakeHeaderImage(fs, k);
    JournalHeaderOnce(u, kNoLinkToRestore);
  }
  if (const Status status = Delete(u, area.Root); !status.ok()) return status;
  if (u.underflow) {  // the root may have lost its last item
    Page* root = nullptr;
    if (const Status fetched = ReadPage(fs, k, area.Root, &root); !fetched.ok()) return fetched;
    if (ItemCount(root) == 0) {
      if (const Status writable = MakePageWritable(root); !writable.ok()) return writable;
      const int32_t below = LeftChild(root);
      if (const Status released = ReleaseTreePage(u, root); !released.ok()) return released;
      area.Root = below;
    }
  }
  if (u.done) {
    area.EntryCount -= 1;
    area.HeaderDirty = true;
  }
  if (fs->SaveMode) {
    if (const Status finished = FinishJournaled(u); !finished.ok()) return finished;
  }
  deleted = u.done;
  return kOk;
}

Status AddKey(FileSet fs, KeyNumber k, RecordNumber n, std::string_view key) {
  if (EnterKeyChange(fs, k)) {
    if (static_cast<int>(CutKey(key).size()) > Area(fs, k).KeyLength) {
      Fail(kKeyTooLong);  // refused before anything, the journal included, is touched
    } else {
      bool inserted = false;
      Status status = AddKeySteps(fs, k, n, key, inserted);
      if (fs->SaveMode) status = EndJournaledOperation(fs, status, kAddKeyRolledBack);
      Report(status.ok() && !inserted ? Status(kEntryExists) : status);
    }
  }
  LeaveOperation(fs);
  return LastStatus();
}

Status DeleteKey(FileSet fs, KeyNumber k, RecordNumber n, std::string_view key) {
  if (EnterKeyChange(fs, k)) {
    bool deleted = false;
    Status status = DeleteKeySteps(fs, k, n, key, deleted);
    if (fs->SaveMode) status = EndJournaledOperation(fs, status, kDeleteKeyRolledBack);
    Report(status.ok() && !deleted ? Status(kEntryNotFound) : status);
  }
  LeaveOperation(fs);
  return LastStatus();
}

Status EntryCount(FileSet fs, KeyNumber k, int32_t& count) {
  count = 0;
  if (EnterKeyOperation(fs, k)) count = Area(fs, k).EntryCount;
  LeaveOperation(fs);
  return LastStatus();
}

int32_t EntryCount(FileSet fs, KeyNumber k) {
  int32_t count = 0;
  static_cast<void>(EntryCount(fs, k, count));
  return count;
}

}  // namespace velmora::store
