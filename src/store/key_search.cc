/*
 * Finds entries in the B-tree of one index and walks them in order, both ways. An entry is a key
 * with a record number, and the cursor in AreaInfo (Path, PathDepth, PathValid) is the state the
 * calls share. ExactFind sets the cursor from the root, StepNext and StepPrev move it, and the
 * public operations combine them between EnterKeyOperation and LeaveOperation. If ExactFind or a
 * step ends in an error, PathValid stays false, and NextKey or PrevKey must then find the place
 * again from the caller's key and number. The fraction operations read the root and at most one
 * page below it, and leave the cursor alone.
 */
#include "store/key_search.h"

#include <algorithm>

#include "store/filesets.h"
#include "store/format.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/status.h"

namespace velmora::store {

namespace {

// Code 0 counts too, because FindKeySteps can end with a step that succeeded but reached another
// key. Codes outside this range are real failures and must reach the caller unchanged.
bool IsLookupStatus(int code) { return code == 0 || (code >= 10200 && code <= 10299); }

// The path may grow by a level only when there is room and the page is not already on
// it: a tree that points back up, or one deeper than the path, is damaged.
[[nodiscard]] Status PushLevel(AreaInfo& area, int32_t page, int item) {
  if (area.PathDepth >= kMaxPathDepth) return Status(kDamagedStructure);
  for (int d = 1; d <= area.PathDepth; ++d)
    if (area.Path[static_cast<size_t>(d)].Page == page) return Status(kDamagedStructure);
  // Levels count from 1, so a depth of 0 means that the cursor stands on no entry. ExactFind and
  // both steps rely on this.
  area.PathDepth = static_cast<int8_t>(area.PathDepth + 1);
  area.Path[static_cast<size_t>(area.PathDepth)] = {page, static_cast<int8_t>(item)};
  return kOk;
}

// Needs a PathDepth of at least 1, since PushLevel puts no level at index 0. The reference is to
// the path itself, so writing through it moves the cursor.
PathLevel& Deepest(AreaInfo& area) { return area.Path[static_cast<size_t>(area.PathDepth)]; }

// Items count from 1. The key is copied, so the caller's string does not depend on the page
// staying in its buffer.
void TakeItem(const Page* page, int item, RecordNumber& number, std::string& key) {
  number = ItemReference(page, item);
  key.assign(ItemKey(page, item));
}

// FindKeyAndRef without the entry checks, for PrevKey's refind too.
[[nodiscard]] Status FindKeyAndRefSteps(FileSet fs, int k, RecordNumber& number, std::string& key, int16_t direction) {
  AreaInfo& area = Area(fs, k);
  RecordNumber found_number = number;
  const std::string look(CutKey(key));
  bool found = false;
  if (const Status search = ExactFind(fs, k, look, found_number, found); !search.ok()) return search;
  // Only the number is written back. In an index without duplicates it can differ from the one
  // passed in, because the match was made on the key alone.
  if (found) {
    number = found_number;
    return kOk;
  }
  ClearDosNotes();
  if (direction > 0) return StepNext(fs, k, number, key);
  if (direction == 0) return Status(kEntryAbsent);
  // After a miss, depth 0 means that no entry is lower than the one looked for, which includes an
  // empty index.
  if (area.PathDepth == 0) return Status(kStartOfIndex);
  // After a miss the cursor already stands on the greatest entry below the one looked for, so that
  // entry is read without a step.
  const PathLevel level = Deepest(area);
  const Page* page = nullptr;
  if (const Status fetched = ReadPage(fs, k, level.Page, &page); !fetched.ok()) return fetched;
  if (level.Item < 1 || level.Item > ItemCount(page)) return Status(kDamagedStructure);
  TakeItem(page, level.Item, number, key);
  return kOk;
}

[[nodiscard]] Status NextKeySteps(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  if (!area.PathValid) {
    if (!area.RefindAllowed) return Status(kPathLostNext);
    // ExactFind overwrites the number it is given on a match, so it works on a copy. Its outcome
    // is not tested: on a match the cursor is on the entry, on a miss on the one before it, and
    // StepNext gives the right successor from either.
    RecordNumber look_number = number;
    const std::string look(CutKey(key));
    bool found = false;
    if (const Status search = ExactFind(fs, k, look, look_number, found); !search.ok()) return search;
    ClearDosNotes();
  }
  return StepNext(fs, k, number, key);
}

[[nodiscard]] Status PrevKeySteps(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  if (!area.PathValid) {
    if (!area.RefindAllowed) return Status(kPathLostPrev);
    // Direction 0 leaves number and key untouched when the entry is absent, so the second search
    // below still looks for the same entry.
    const Status refind = FindKeyAndRefSteps(fs, k, number, key, 0);
    if (!refind.ok()) {
      if (refind.code() != kEntryAbsent) return refind;
      // The entry last received is gone: its predecessor is the answer.
      ClearDosNotes();
      // A StepPrev from here would skip an entry, because after the miss the cursor is already on
      // the predecessor.
      return FindKeyAndRefSteps(fs, k, number, key, -1);
    }
  }
  return StepPrev(fs, k, number, key);
}

[[nodiscard]] Status FindKeySteps(FileSet fs, int k, RecordNumber& number, std::string_view key) {
  // The caller gets 0 whenever the key is not found. The 0 is also what ExactFind compares with
  // when duplicates are allowed.
  number = 0;
  RecordNumber found_number = 0;
  bool found = false;
  Status status = ExactFind(fs, k, key, found_number, found);
  if (status.ok() && found) {
    number = found_number;
    return kOk;
  }
  if (status.ok() && Area(fs, k).AllowDuplicates) {
    // With duplicates number 0 lies below every stored entry of the key: the first of
    // them, if any, is the next entry.
    ClearDosNotes();
    std::string next_key;
    RecordNumber next_number = 0;
    status = StepNext(fs, k, next_number, next_key);
    // The next entry may belong to a higher key, so it counts only if its key is equal.
    if (status.ok() && next_key == key) {
      number = next_number;
      return kOk;
    }
  }
  return IsLookupStatus(status.code()) ? Status(kKeyNotFound) : status;
}

// Gives the first entry whose key is equal or higher. With duplicates the search for number 0
// misses, and the step then lands on the lowest number stored under the key. On a match the
// caller's key stays as it was given.
[[nodiscard]] Status SearchKeySteps(FileSet fs, int k, RecordNumber& number, std::string& key) {
  number = 0;
  const std::string look(CutKey(key));
  bool found = false;
  Status status = ExactFind(fs, k, look, number, found);
  if (status.ok() && !found) {
    ClearDosNotes();
    status = StepNext(fs, k, number, key);
  }
  return !status.ok() && IsLookupStatus(status.code()) ? Status(kNoKeyAtOrAbove) : status;
}

// Fractions: each subtree of the root stands for kSubtreeSteps steps of the scale.
constexpr uint32_t kLastSubtreeStep = 47;
// In a tree with pages below the root, step 0 of a subtree is the root item before it and steps 1
// to 47 spread over the page below.
constexpr uint32_t kSubtreeSteps = kLastSubtreeStep + 1;

uint16_t Word(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }

// The entry's place, found in the root and the page below it, as a fraction of the
// scale: the steps of the subtrees before it plus its share of the page below.
[[nodiscard]] Status KeyToFractionSteps(FileSet fs, int k, uint16_t& position, uint16_t scale, std::string_view key,
                                        RecordNumber number) {
  const AreaInfo& area = Area(fs, k);
  if (scale == 0) return Status(kBadScale);
  if (area.Root == 0) return Status(kKeyFractionEmpty);
  // Without a page below the root its share counts 0 steps of 47.
  uint32_t root_count = 0, below_count = kLastSubtreeStep, root_place = 0, below_place = 0;
  bool root_seen = false, done = false;
  int32_t page_number = area.Root;
  while (page_number != 0 && !done) {
    const Page* page = nullptr;
    if (const Status fetched = ReadPage(fs, k, page_number, &page); !fetched.ok()) return fetched;
    const PageSearch search = SearchPage(page, key, number, area.AllowDuplicates);
    int place;
    // A match in the root ends the search there, so the share of the page below stays 0 of 47.
    if (search.Matched()) {
      done = true;
      place = search.Probe;
    } else {
      place = search.Below;
      if (const Status child = ChildAt(page, search.Below, page_number); !child.ok()) return child;
    }
    if (!root_seen) {
      root_count = static_cast<uint32_t>(ItemCount(page));
      root_place = static_cast<uint32_t>(place);
      root_seen = true;
    } else {
      below_count = static_cast<uint32_t>(ItemCount(page));
      below_place = static_cast<uint32_t>(place);
      done = true;
    }
  }
  if (below_count == 0) return Status(kDamagedStructure);  // a page below the root without items cannot be
  // A root of 3 items has 4 subtrees, so 4 * 48 = 192 steps.
  const uint32_t total_steps = Word((root_count + 1) * kSubtreeSteps);
  uint32_t steps_before;
  // The first entry of the leftmost page gets step 1 whatever the page's item count, and
  // FractionToKeySteps turns step 1 back into item 1.
  if (root_place == 0 && below_place == 1) {
    steps_before = 1;
  } else {
    // Twice the share, so that halving it rounds half up.
    const uint32_t twice_share = Word((2 * kSubtreeSteps * below_place) / below_count);
    // Item 5 of 10 in the page below root item 1 has a doubled share of 2 * 48 * 5 / 10 = 48,
    // which halves to 24, so 48 + 24 = 72 steps come before it. With 192 steps and a scale of 100
    // the position is 72 * 101 / 192 = 37.
    steps_before = Word(kSubtreeSteps * root_place + (twice_share - twice_share / 2));
  }
  // Scale + 1 is formed in 32 bits: as a word it would be 0 for a scale of 65535.
  const uint32_t scaled = Word((steps_before * (static_cast<uint32_t>(scale) + 1)) / total_steps);
  position = static_cast<uint16_t>(std::min<uint32_t>(scaled, scale));
  return kOk;
}

// The reverse: the step of the scale that the position stands for names an item of the
// root, or an item of the page below it in proportion to the step within that subtree.
[[nodiscard]] Status FractionToKeySteps(FileSet fs, int k, uint16_t position, uint16_t scale, std::string& key,
                                        RecordNumber& number) {
  const AreaInfo& area = Area(fs, k);
  if (scale == 0 || position > scale) return Status(kBadFraction);
  if (area.Root == 0) return Status(kFractionEmpty);
  const Page* root = nullptr;
  if (const Status fetched = ReadPage(fs, k, area.Root, &root); !fetched.ok()) return fetched;
  const uint32_t root_count = static_cast<uint32_t>(ItemCount(root));
  const bool leaf = LeftChild(root) == 0;
  // In a root without children each subtree shrinks to one step, so a step is directly an item
  // number, with 0 for the place before the first.
  const uint32_t last_step = leaf ? 0 : kLastSubtreeStep;
  const uint32_t total_steps = Word((root_count + 1) * (last_step + 1));
  const uint32_t steps_per_position = Word(total_steps / scale);
  // With 192 steps and a scale of 100, position 37 gives 192 * 37 / 101 = 70, plus 1 for half a
  // position rounded up, so step 71. That is step 23 of the subtree after root item 1.
  uint32_t step = Word(Word((total_steps * position) / (static_cast<uint32_t>(scale) + 1)) + steps_per_position -
                       steps_per_position / 2);
  // Adding half a position can pass the end: with 192 steps, scale 1 and position 1 the sum is 96
  // + 96 = 192, which becomes 191, the last step of the last subtree.
  if (step >= total_steps) step = Word(total_steps - 1);
  const uint32_t root_place = step / (last_step + 1);
  const uint32_t step_in_subtree = step % (last_step + 1);
  if (leaf || step_in_subtree == 0) {
    if (root_place == 0) {  // the place before the first entry, still an answer
      key.clear();
      number = 0;
      return kOk;
    }
    TakeItem(root, static_cast<int>(root_place), number, key);
    return kOk;
  }
  int32_t below;
  if (const Status child = ChildAt(root, static_cast<int>(root_place), below); !child.ok()) return child;
  const Page* page = nullptr;
  if (const Status fetched = ReadPage(fs, k, below, &page); !fetched.ok()) return fetched;
  const uint32_t below_count = static_cast<uint32_t>(ItemCount(page));
  uint32_t item;
  if (step_in_subtree == 2 && root_place == 0) {
    item = 2;
  } else {
    // Step 23 with 10 items gives 2 * 23 * 10 / 47 = 9, and 9 - 4 = 5, so item 5. Step 47 gives
    // the last item.
    const uint32_t twice_item = Word((2 * step_in_subtree * below_count) / kLastSubtreeStep);
    item = Word(twice_item - twice_item / 2);
  }
  // In a page with few items the first steps round down to 0, yet they stand for a place inside
  // this page.
  if (item == 0) item = 1;
  if (item > below_count) return Status(kDamagedStructure);
  TakeItem(page, static_cast<int>(item), number, key);
  return kOk;
}

}  // namespace

// The result is a view into the caller's bytes and lives no longer than they do. Every key passed
// to a search is cut here first, so that longer keys compare by the same leading bytes.
std::string_view CutKey(std::string_view key) { return key.substr(0, std::min<size_t>(key.size(), kMaxKeyLength)); }

// Orders by unsigned bytes, so 0x80 sorts above 0x7F, and a key sorts before its own extensions:
// "AB" before "ABC". The record number breaks ties only with duplicates; otherwise equal keys are
// the same entry.
int CompareEntries(std::string_view a, RecordNumber a_number, std::string_view b, RecordNumber b_number,
                   bool duplicates) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t at = 0; at < common; ++at) {
    const auto a_byte = static_cast<uint8_t>(a[at]);
    const auto b_byte = static_cast<uint8_t>(b[at]);
    if (a_byte != b_byte) return a_byte < b_byte ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (!duplicates) return 0;
  // Compared, not subtracted: a difference can exceed the int32 range.
  return a_number < b_number ? -1 : (a_number > b_number ? 1 : 0);
}

// Binary search over items numbered from 1. After a miss, Below is the number of items lower than
// the entry, and so the position whose child may hold it: with A, C, E and a search for D it ends
// at 2.
PageSearch SearchPage(const Page* page, std::string_view key, RecordNumber number, bool duplicates) {
  PageSearch search;
  search.Below = ItemCount(page);
  if (search.Below <= 0) {  // nothing to compare with: the entry lies below the page's LeftChild
    search.Below = 0;
    return search;
  }
  do {
    search.Probe = (search.Low + search.Below) / 2;
    const int order = CompareEntries(key, number, ItemKey(page, search.Probe), ItemReference(page, search.Probe),
                                     duplicates);
    // Both bounds move when the order is 0. That ends the loop at once and leaves them two apart,
    // while a miss leaves them one apart.
    if (order <= 0) search.Below = search.Probe - 1;
    if (order >= 0) search.Low = search.Probe + 1;
  } while (search.Below >= search.Low);
  return search;
}

// Position 0 is the subtree before the first item, position i the one after item i. A position
// outside the page is reported as damage instead of being read.
Status ChildAt(const Page* page, int position, int32_t& child) {
  if (position < 0 || position > ItemCount(page)) return Status(kDamagedStructure);
  child = position == 0 ? LeftChild(page) : ItemChild(page, position);
  return kOk;
}

// Goes down from the root and leaves the cursor on the match or, after a miss, on the last entry
// below the one looked for. A miss still returns kOk; only found tells the two apart.
Status ExactFind(FileSet fs, int k, std::string_view key, RecordNumber& number, bool& found) {
  AreaInfo& area = Area(fs, k);
  // Cleared first and set again only at the end, so that an early return cannot leave a half-built
  // path marked as usable.
  area.PathValid = false;
  area.PathDepth = 0;
  found = false;
  int32_t page_number = area.Root;
  while (page_number != 0 && !found) {
    if (const Status pushed = PushLevel(area, page_number, 0); !pushed.ok()) return pushed;
    const Page* page = nullptr;
    if (const Status fetched = ReadPage(fs, k, page_number, &page); !fetched.ok()) return fetched;
    const PageSearch search = SearchPage(page, key, number, area.AllowDuplicates);
    // The cursor stands on the matching item, or on the item below the entry.
    int item = search.Below;
    if (search.Matched()) {
      number = ItemReference(page, search.Probe);
      item = search.Probe;
      found = true;
    } else if (const Status child = ChildAt(page, item, page_number); !child.ok()) {
      return child;
    }
    Deepest(area).Item = static_cast<int8_t>(item);
  }
  // A level with item 0 stands before the first item of its page. Dropping such levels from the
  // bottom exposes the nearest ancestor item that precedes the entry, or depth 0 if there is none.
  if (!found) {
    while (area.PathDepth > 0 && Deepest(area).Item == 0) area.PathDepth = static_cast<int8_t>(area.PathDepth - 1);
  }
  area.PathValid = true;
  return kOk;
}

// Moves to the successor: the leftmost entry of the subtree after the current item or, without
// such a subtree, the next item here or in an ancestor. From depth 0 it starts at the root, so a
// call after kEndOfIndex gives the first entry again.
Status StepNext(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  area.PathValid = false;
  const Page* page = nullptr;
  int32_t child;
  if (area.PathDepth > 0) {
    if (const Status fetched = ReadPage(fs, k, Deepest(area).Page, &page); !fetched.ok()) return fetched;
    if (const Status below = ChildAt(page, Deepest(area).Item, child); !below.ok()) return below;
  } else {
    child = area.Root;
  }
  // Each level is pushed with item 0, which records that the way down went through LeftChild.
  while (child != 0) {
    if (const Status pushed = PushLevel(area, child, 0); !pushed.ok()) return pushed;
    if (const Status fetched = ReadPage(fs, k, child, &page); !fetched.ok()) return fetched;
    child = LeftChild(page);
  }
  if (area.PathDepth > 0) {
    // A page whose items are used up is left for its parent. The parent's item is the one before
    // the subtree just finished, so the next item there follows: from item 3 of 3 under parent
    // item 1 the answer is parent item 2.
    while (area.PathDepth >= 2 && Deepest(area).Item == ItemCount(page)) {
      area.PathDepth = static_cast<int8_t>(area.PathDepth - 1);
      if (const Status fetched = ReadPage(fs, k, Deepest(area).Page, &page); !fetched.ok()) return fetched;
    }
    PathLevel& level = Deepest(area);
    if (level.Item >= 0 && level.Item < ItemCount(page)) {
      level.Item = static_cast<int8_t>(level.Item + 1);
      TakeItem(page, level.Item, number, key);
    } else {
      // Running off the last entry clears the depth but keeps the path valid, since the end is a
      // known place and not an error.
      area.PathDepth = 0;
    }
  }
  area.PathValid = true;
  return area.PathDepth == 0 ? Status(kEndOfIndex) : kOk;
}

// Mirror of StepNext: the predecessor is the last entry of the subtree before the current item, or
// else the item before it here or in an ancestor. From depth 0 it starts with the last entry of
// the index.
Status StepPrev(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  area.PathValid = false;
  const Page* page = nullptr;
  int32_t child;
  if (area.PathDepth > 0) {
    if (const Status fetched = ReadPage(fs, k, Deepest(area).Page, &page); !fetched.ok()) return fetched;
    PathLevel& level = Deepest(area);
    if (const Status below = ChildAt(page, level.Item - 1, child); !below.ok()) return below;
    // The item is lowered only after the child before it has been fetched, so the level now names
    // the subtree being entered.
    level.Item = static_cast<int8_t>(level.Item - 1);
  } else {
    child = area.Root;
  }
  while (child != 0) {
    // The page is read before its level is pushed, because the level must start at the page's last
    // item.
    if (const Status fetched = ReadPage(fs, k, child, &page); !fetched.ok()) return fetched;
    if (const Status pushed = PushLevel(area, child, ItemCount(page)); !pushed.ok()) return pushed;
    if (const Status below = ChildAt(page, ItemCount(page), child); !below.ok()) return below;
  }
  if (area.PathDepth > 0) {
    // No further decrement is needed on the way up: a parent's item i leads to the subtree after
    // it, so item i is itself the predecessor of everything in that subtree.
    while (area.PathDepth >= 2 && Deepest(area).Item == 0) {
      area.PathDepth = static_cast<int8_t>(area.PathDepth - 1);
      if (const Status fetched = ReadPage(fs, k, Deepest(area).Page, &page); !fetched.ok()) return fetched;
    }
    const PathLevel level = Deepest(area);
    if (level.Item >= 1) {
      if (level.Item > ItemCount(page)) return Status(kDamagedStructure);
      TakeItem(page, level.Item, number, key);
    } else {
      area.PathDepth = 0;
    }
  }
  area.PathValid = true;
  return area.PathDepth == 0 ? Status(kStartOfIndex) : kOk;
}

// ---- public operations ----

Status FindKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string_view key) {
  // When EnterKeyOperation refuses, the search is skipped and n stays as it was, but
  // LeaveOperation still runs. The other public operations follow the same pattern.
  if (EnterKeyOperation(fs, k)) Report(FindKeySteps(fs, k, n, CutKey(key)));
  LeaveOperation(fs);
  return LastStatus();
}

Status SearchKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key) {
  if (EnterKeyOperation(fs, k)) Report(SearchKeySteps(fs, k, n, key));
  LeaveOperation(fs);
  return LastStatus();
}

// If the exact entry is absent, a positive direction gives the next entry, a negative one the
// entry before, and 0 reports kEntryAbsent.
Status FindKeyAndRef(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key, int16_t direction) {
  if (EnterKeyOperation(fs, k)) Report(FindKeyAndRefSteps(fs, k, n, key, direction));
  LeaveOperation(fs);
  return LastStatus();
}

// Continues from the cursor while it is valid, and then the incoming n and key are not looked at.
// They matter only when the place has to be found again, so callers should pass back the entry
// they last received.
Status NextKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key) {
  if (EnterKeyOperation(fs, k)) Report(NextKeySteps(fs, k, n, key));
  LeaveOperation(fs);
  return LastStatus();
}

Status PrevKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key) {
  if (EnterKeyOperation(fs, k)) Report(PrevKeySteps(fs, k, n, key));
  LeaveOperation(fs);
  return LastStatus();
}

// With refinding off, NextKey and PrevKey answer a lost cursor with kPathLostNext or kPathLostPrev
// instead of searching for the caller's entry.
Status SetKeyRefind(FileSet fs, KeyNumber k, bool allowed) {
  if (EnterKeyOperation(fs, k)) Area(fs, k).RefindAllowed = allowed;
  LeaveOperation(fs);
  return LastStatus();
}

Status GetKeyRefind(FileSet fs, KeyNumber k, bool& allowed) {
  if (EnterKeyOperation(fs, k)) allowed = Area(fs, k).RefindAllowed;
  LeaveOperation(fs);
  return LastStatus();
}

Status KeyToFraction(FileSet fs, KeyNumber k, uint16_t& position, uint16_t scale, std::string_view key,
                     RecordNumber n) {
  if (EnterKeyOperation(fs, k)) Report(KeyToFractionSteps(fs, k, position, scale, CutKey(key), n));
  LeaveOperation(fs);
  return LastStatus();
}

// Position 0 can give an empty key and number 0 with success, meaning the place before the first
// entry, so callers must not take every success for a stored entry.
Status FractionToKey(FileSet fs, KeyNumber k, uint16_t position, uint16_t scale, std::string& key,
                     RecordNumber& n) {
  if (EnterKeyOperation(fs, k)) Report(FractionToKeySteps(fs, k, position, scale, key, n));
  LeaveOperation(fs);
  return LastStatus();
}

}  // namespace velmora::store
