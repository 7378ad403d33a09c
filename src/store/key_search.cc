#include "store/key_search.h"

#include <algorithm>
#include <cstring>

#include "store/filesets.h"
#include "store/format.h"
#include "store/operation.h"
#include "store/page_buffer.h"
#include "store/status.h"

namespace velmora::store {

namespace {

bool IsLookupStatus(int code) { return code == 0 || (code >= 10200 && code <= 10299); }

// The path may grow by a level only when there is room and the page is not already on
// it: a tree that points back up, or one deeper than the path, is damaged.
bool PushLevel(AreaInfo& area, int32_t page, int item) {
  if (area.PathDepth >= kMaxPathDepth) {
    Fail(kDamagedStructure);
    return false;
  }
  for (int d = 1; d <= area.PathDepth; ++d) {
    if (area.Path[static_cast<size_t>(d)].Page == page) {
      Fail(kDamagedStructure);
      return false;
    }
  }
  area.PathDepth = static_cast<int8_t>(area.PathDepth + 1);
  area.Path[static_cast<size_t>(area.PathDepth)] = {page, static_cast<int8_t>(item)};
  return true;
}

PathLevel& Deepest(AreaInfo& area) { return area.Path[static_cast<size_t>(area.PathDepth)]; }

void TakeItem(const Page* page, int i, RecordNumber& number, std::string& key) {
  number = ItemReference(page, i);
  key.assign(ItemKey(page, i));
}

// FindKeyAndRef without the entry checks, for PrevKey's refind too.
void FindKeyAndRefSteps(FileSet fs, int k, RecordNumber& number, std::string& key, int16_t direction) {
  AreaInfo& area = Area(fs, k);
  RecordNumber found_number = number;
  const std::string look(CutKey(key));
  if (ExactFind(fs, k, look, found_number)) {
    number = found_number;
    return;
  }
  if (StoreError != 0) return;
  ClearStoreStatus();
  if (direction > 0) {
    StepNext(fs, k, number, key);
  } else if (direction < 0) {
    if (area.PathDepth == 0) {
      Fail(kStartOfIndex);
      return;
    }
    const PathLevel level = Deepest(area);
    const Page* page = ReadPage(fs, k, level.Page);
    if (page == nullptr) return;
    if (level.Item < 1 || level.Item > ItemCount(page)) {
      Fail(kDamagedStructure);
      return;
    }
    TakeItem(page, level.Item, number, key);
  } else {
    Fail(kEntryAbsent);
  }
}

void NextKeySteps(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  if (!area.PathValid) {
    if (!area.RefindAllowed) {
      Fail(kPathLostNext);
      return;
    }
    RecordNumber look_number = number;
    const std::string look(CutKey(key));
    ExactFind(fs, k, look, look_number);
    if (StoreError != 0) return;
    ClearStoreStatus();
  }
  StepNext(fs, k, number, key);
}

void PrevKeySteps(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  if (!area.PathValid) {
    if (!area.RefindAllowed) {
      Fail(kPathLostPrev);
      return;
    }
    FindKeyAndRefSteps(fs, k, number, key, 0);
    if (!StoreOk) {
      if (StoreError != kEntryAbsent) return;
      // The entry last received is gone: its predecessor is the answer.
      ClearStoreStatus();
      FindKeyAndRefSteps(fs, k, number, key, -1);
      return;
    }
  }
  StepPrev(fs, k, number, key);
}

void FindKeySteps(FileSet fs, int k, RecordNumber& number, std::string_view key) {
  number = 0;
  RecordNumber found_number = 0;
  if (ExactFind(fs, k, key, found_number)) {
    number = found_number;
    return;
  }
  if (StoreError == 0 && Area(fs, k).AllowDuplicates) {
    // With duplicates number 0 lies below every stored entry of the key: the first of
    // them, if any, is the next entry.
    ClearStoreStatus();
    std::string next_key;
    RecordNumber next_number = 0;
    StepNext(fs, k, next_number, next_key);
    if (StoreOk) {
      if (next_key == key) {
        number = next_number;
        return;
      }
      StoreOk = false;
    }
  }
  if (IsLookupStatus(StoreError)) Fail(kKeyNotFound);
}

void SearchKeySteps(FileSet fs, int k, RecordNumber& number, std::string& key) {
  number = 0;
  const std::string look(CutKey(key));
  if (!ExactFind(fs, k, look, number) && StoreError == 0) {
    ClearStoreStatus();
    StepNext(fs, k, number, key);
  }
  if (!StoreOk && IsLookupStatus(StoreError)) Fail(kNoKeyAtOrAbove);
}

// Fractions: each subtree of the root stands for kSubtreeSteps steps of the scale.
constexpr uint32_t kFractionF = 47;
constexpr uint32_t kSubtreeSteps = kFractionF + 1;

uint16_t Word(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }

void KeyToFractionSteps(FileSet fs, int k, uint16_t& position, uint16_t scale, std::string_view key,
                        RecordNumber number) {
  const AreaInfo& area = Area(fs, k);
  if (scale == 0) {
    Fail(kBadScale);
    return;
  }
  if (area.Root == 0) {
    Fail(kKeyFractionEmpty);
    return;
  }
  uint32_t c1 = 0, c2 = kFractionF, i1 = 0, i2 = 0;
  bool i1_set = false, done = false;
  int32_t p = area.Root;
  while (p != 0 && !done) {
    const Page* page = ReadPage(fs, k, p);
    if (page == nullptr) return;
    const PageSearch s = SearchPage(page, key, number, area.AllowDuplicates);
    int index;
    if (s.Matched()) {
      done = true;
      index = s.m;
    } else {
      index = s.R;
      if (!ChildAt(page, s.R, p)) return;
    }
    if (!i1_set) {
      c1 = static_cast<uint32_t>(ItemCount(page));
      i1 = static_cast<uint32_t>(index);
      i1_set = true;
    } else {
      c2 = static_cast<uint32_t>(ItemCount(page));
      i2 = static_cast<uint32_t>(index);
      done = true;
    }
  }
  if (c2 == 0) {  // a page below the root without items cannot be
    Fail(kDamagedStructure);
    return;
  }
  const uint32_t t = Word((c1 + 1) * kSubtreeSteps);
  uint32_t x;
  if (i1 == 0 && i2 == 1) {
    x = 1;
  } else {
    const uint32_t q = Word((2 * kSubtreeSteps * i2) / c2);
    x = Word(kSubtreeSteps * i1 + (q - q / 2));
  }
  // Scale + 1 is formed in 32 bits: as a word it would be 0 for a scale of 65535.
  const uint32_t scaled = Word((x * (static_cast<uint32_t>(scale) + 1)) / t);
  position = static_cast<uint16_t>(std::min<uint32_t>(scaled, scale));
}

void FractionToKeySteps(FileSet fs, int k, uint16_t position, uint16_t scale, std::string& key,
                        RecordNumber& number) {
  const AreaInfo& area = Area(fs, k);
  if (scale == 0 || position > scale) {
    Fail(kBadFraction);
    return;
  }
  if (area.Root == 0) {
    Fail(kFractionEmpty);
    return;
  }
  const Page* root = ReadPage(fs, k, area.Root);
  if (root == nullptr) return;
  const uint32_t count = static_cast<uint32_t>(ItemCount(root));
  const bool leaf = LeftChild(root) == 0;
  const uint32_t f = leaf ? 0 : kFractionF;
  const uint32_t t = Word((count + 1) * (f + 1));
  const uint32_t per_scale = Word(t / scale);
  uint32_t g = Word(Word((t * position) / (static_cast<uint32_t>(scale) + 1)) + per_scale - per_scale / 2);
  if (g >= t) g = Word(t - 1);
  const uint32_t h = g / (f + 1);
  const uint32_t r = g % (f + 1);
  if (leaf || r == 0) {
    if (h == 0) {  // the place before the first entry, still an answer
      key.clear();
      number = 0;
      return;
    }
    TakeItem(root, static_cast<int>(h), number, key);
    return;
  }
  int32_t below;
  if (!ChildAt(root, static_cast<int>(h), below)) return;
  const Page* page = ReadPage(fs, k, below);
  if (page == nullptr) return;
  const uint32_t below_count = static_cast<uint32_t>(ItemCount(page));
  uint32_t j;
  if (r == 2 && h == 0) {
    j = 2;
  } else {
    const uint32_t q = Word((2 * r * below_count) / kFractionF);
    j = Word(q - q / 2);
  }
  if (j == 0) j = 1;
  if (j > below_count) {
    Fail(kDamagedStructure);
    return;
  }
  TakeItem(page, static_cast<int>(j), number, key);
}

}  // namespace

std::string_view CutKey(std::string_view key) { return key.substr(0, std::min<size_t>(key.size(), kMaxKeyLength)); }

int CompareEntries(std::string_view a, RecordNumber a_number, std::string_view b, RecordNumber b_number,
                   bool duplicates) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint8_t>(a[i]);
    const auto y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (!duplicates) return 0;
  // Compared, not subtracted: a difference can exceed the int32 range.
  return a_number < b_number ? -1 : (a_number > b_number ? 1 : 0);
}

PageSearch SearchPage(const Page* page, std::string_view key, RecordNumber number, bool duplicates) {
  PageSearch s;
  s.R = ItemCount(page);
  if (s.R <= 0) {  // nothing to compare with: the entry lies below the page's LeftChild
    s.R = 0;
    return s;
  }
  do {
    s.m = (s.L + s.R) / 2;
    const int c = CompareEntries(key, number, ItemKey(page, s.m), ItemReference(page, s.m), duplicates);
    if (c <= 0) s.R = s.m - 1;
    if (c >= 0) s.L = s.m + 1;
  } while (s.R >= s.L);
  return s;
}

bool ChildAt(const Page* page, int i, int32_t& child) {
  if (i < 0 || i > ItemCount(page)) {
    Fail(kDamagedStructure);
    return false;
  }
  child = i == 0 ? LeftChild(page) : ItemChild(page, i);
  return true;
}

bool ExactFind(FileSet fs, int k, std::string_view key, RecordNumber& number) {
  AreaInfo& area = Area(fs, k);
  area.PathValid = false;
  area.PathDepth = 0;
  bool found = false;
  int32_t p = area.Root;
  while (p != 0 && !found) {
    if (!PushLevel(area, p, 0)) return false;
    const Page* page = ReadPage(fs, k, p);
    if (page == nullptr) return false;
    const PageSearch s = SearchPage(page, key, number, area.AllowDuplicates);
    int r = s.R;
    if (s.Matched()) {
      number = ItemReference(page, s.m);
      r = s.m;
      found = true;
    } else if (!ChildAt(page, r, p)) {
      return false;
    }
    Deepest(area).Item = static_cast<int8_t>(r);
  }
  if (!found) {
    while (area.PathDepth > 0 && Deepest(area).Item == 0) area.PathDepth = static_cast<int8_t>(area.PathDepth - 1);
  }
  area.PathValid = true;
  if (!found) StoreOk = false;  // nothing matched; StoreError stays 0
  return found;
}

void StepNext(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  area.PathValid = false;
  const Page* page = nullptr;
  int32_t child;
  if (area.PathDepth > 0) {
    page = ReadPage(fs, k, Deepest(area).Page);
    if (page == nullptr || !ChildAt(page, Deepest(area).Item, child)) return;
  } else {
    child = area.Root;
  }
  while (child != 0) {
    if (!PushLevel(area, child, 0)) return;
    page = ReadPage(fs, k, child);
    if (page == nullptr) return;
    child = LeftChild(page);
  }
  if (area.PathDepth > 0) {
    while (area.PathDepth >= 2 && Deepest(area).Item == ItemCount(page)) {
      area.PathDepth = static_cast<int8_t>(area.PathDepth - 1);
      page = ReadPage(fs, k, Deepest(area).Page);
      if (page == nullptr) return;
    }
    PathLevel& level = Deepest(area);
    if (level.Item >= 0 && level.Item < ItemCount(page)) {
      level.Item = static_cast<int8_t>(level.Item + 1);
      TakeItem(page, level.Item, number, key);
    } else {
      area.PathDepth = 0;
    }
  }
  area.PathValid = true;
  if (area.PathDepth == 0) Fail(kEndOfIndex);
}

void StepPrev(FileSet fs, int k, RecordNumber& number, std::string& key) {
  AreaInfo& area = Area(fs, k);
  area.PathValid = false;
  const Page* page = nullptr;
  int32_t child;
  if (area.PathDepth > 0) {
    page = ReadPage(fs, k, Deepest(area).Page);
    if (page == nullptr) return;
    PathLevel& level = Deepest(area);
    if (!ChildAt(page, level.Item - 1, child)) return;
    level.Item = static_cast<int8_t>(level.Item - 1);
  } else {
    child = area.Root;
  }
  while (child != 0) {
    page = ReadPage(fs, k, child);
    if (page == nullptr) return;
    if (!PushLevel(area, child, ItemCount(page))) return;
    if (!ChildAt(page, ItemCount(page), child)) return;
  }
  if (area.PathDepth > 0) {
    while (area.PathDepth >= 2 && Deepest(area).Item == 0) {
      area.PathDepth = static_cast<int8_t>(area.PathDepth - 1);
      page = ReadPage(fs, k, Deepest(area).Page);
      if (page == nullptr) return;
    }
    const PathLevel level = Deepest(area);
    if (level.Item >= 1) {
      if (level.Item > ItemCount(page)) {
        Fail(kDamagedStructure);
        return;
      }
      TakeItem(page, level.Item, number, key);
    } else {
      area.PathDepth = 0;
    }
  }
  area.PathValid = true;
  if (area.PathDepth == 0) Fail(kStartOfIndex);
}

// ---- public operations ----

void FindKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string_view key) {
  if (EnterKeyOperation(fs, k)) FindKeySteps(fs, k, n, CutKey(key));
  LeaveOperation(fs);
}

void SearchKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key) {
  if (EnterKeyOperation(fs, k)) SearchKeySteps(fs, k, n, key);
  LeaveOperation(fs);
}

void FindKeyAndRef(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key, int16_t direction) {
  if (EnterKeyOperation(fs, k)) FindKeyAndRefSteps(fs, k, n, key, direction);
  LeaveOperation(fs);
}

void NextKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key) {
  if (EnterKeyOperation(fs, k)) NextKeySteps(fs, k, n, key);
  LeaveOperation(fs);
}

void PrevKey(FileSet fs, KeyNumber k, RecordNumber& n, std::string& key) {
  if (EnterKeyOperation(fs, k)) PrevKeySteps(fs, k, n, key);
  LeaveOperation(fs);
}

void SetKeyRefind(FileSet fs, KeyNumber k, bool allowed) {
  if (EnterKeyOperation(fs, k)) Area(fs, k).RefindAllowed = allowed;
  LeaveOperation(fs);
}

void GetKeyRefind(FileSet fs, KeyNumber k, bool& allowed) {
  if (EnterKeyOperation(fs, k)) allowed = Area(fs, k).RefindAllowed;
  LeaveOperation(fs);
}

void KeyToFraction(FileSet fs, KeyNumber k, uint16_t& position, uint16_t scale, std::string_view key,
                   RecordNumber n) {
  if (EnterKeyOperation(fs, k)) KeyToFractionSteps(fs, k, position, scale, CutKey(key), n);
  LeaveOperation(fs);
}

void FractionToKey(FileSet fs, KeyNumber k, uint16_t position, uint16_t scale, std::string& key,
                   RecordNumber& n) {
  if (EnterKeyOperation(fs, k)) FractionToKeySteps(fs, k, position, scale, key, n);
  LeaveOperation(fs);
}

}  // namespace velmora::store
