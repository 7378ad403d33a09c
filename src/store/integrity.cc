/*
 * Examines an open file set and describes what it finds as text, going on after a problem where
 * the rest can still be judged. CheckFileSet looks at the data file, then the indexes, then the
 * journal. For an index the free chain is walked first, and the set of free pages it collects is
 * what the tree walk compares its pages with; at the end both are added up against the header's
 * counts. DumpFileSet prints the same structures without judging them as a whole. Both take index
 * pages through LoadPage, so changes still waiting in the buffer are seen.
 */
#include "store/integrity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>
#include <unordered_set>

#include "store/area_io.h"
#include "store/coding.h"
#include "store/file_set.h"
#include "store/format.h"
#include "store/header_codec.h"
#include "store/key_search.h"
#include "store/page.h"
#include "store/page_buffer.h"
#include "store/status.h"
#include "store/storage_file.h"

namespace velmora::store {

namespace {

// Keeps the caller's status across the checker's own reads, which note their DOS calls.
class StatusKeeper {
 public:
  StatusKeeper() : kept_(LastStatus()) {}
  ~StatusKeeper() { SetStoreStatus(kept_); }
  // A copy would put the kept status back a second time, when it is destroyed.
  StatusKeeper(const StatusKeeper&) = delete;
  StatusKeeper& operator=(const StatusKeeper&) = delete;

 private:
  const Status kept_;
};

// Makes key bytes printable on one line: a quote or backslash gets a backslash before it, and
// bytes outside 0x20..0x7E become hex, so that byte 7 is shown as \x07 between the quotes.
std::string Quote(std::string_view bytes) {
  std::string s = "\"";
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xE4 could be negative and print
    // as more than two hex digits.
    const auto u = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      s += hex;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

std::string StatusText(int code) { return std::to_string(code) + " (" + StatusMeaning(code) + ")"; }

std::string IndexName(int k) { return "index " + std::to_string(k); }
std::string PageName(int k, int32_t p) { return IndexName(k) + " page " + std::to_string(p); }

// A page as it stands now: the buffer's copy when the buffer holds it, else the
// index file's, unpacked and checked as far as it can be without trusting it.
bool LoadPage(FileSet fs, int k, int32_t p, Page& page, std::string& problem) {
  const AreaInfo& area = Area(fs, k);
  // Comes before the rest because the page's file position is computed from p.
  if (p < 1 || p > area.SlotCount) {
    problem = "page number " + std::to_string(p) + " outside 1.." + std::to_string(area.SlotCount);
    return false;
  }
  BufferEntry* head = BufferHead();
  BufferEntry* e = head;
  // The count limits the walk, so a list whose links run in a circle still ends.
  for (int i = 0; e != nullptr && i < BufferPageCount(); ++i, e = e->Next) {
    if (e->Owner == fs && e->KeyNumber == k && e->PageNumber == p) {
      if (e->InExpandedMemory) {
        const Page* held = nullptr;
        // If the page cannot be mapped, the loop ends and the file's copy is used below.
        if (!ReadPage(fs, k, p, &held).ok()) break;  // maps it; a hit reads nothing
        std::memcpy(page.Bytes, held->Bytes, kWidePageSize);
      } else {
        std::memcpy(page.Bytes, e->Memory->Bytes, kWidePageSize);
      }
      const int count = ItemCount(&page);
      if (count < 0 || count > kPageItems) {
        problem = "item count " + std::to_string(count) + " in the buffer";
        return false;
      }
      return true;
    }
  }
  const int key_length = area.KeyLength;
  // The file supplies only the used part of a page, so the rest is zeroed rather than left from an
  // earlier use of the caller's page.
  std::memset(page.Bytes, 0, kWidePageSize);
  if (const Status read = ReadAt(fs->IndexFile, PagePosition(fs, k, p), page.Bytes, kPageHeaderSize); !read.ok()) {
    problem = "cannot be read: " + StatusText(read.code());
    return false;
  }
  // The count is still unchecked data from disk, and the sizes below are computed from it, so it
  // is judged before it is used.
  const int count = ItemCount(&page);
  if (count < 0 || count > kPageItems) {
    problem = "item count " + std::to_string(count) + " outside 0..62";
    return false;
  }
  const int32_t packed = StoredItemSize(key_length);
  // The extra byte keeps the array from being empty when the page has no items. The largest read
  // is 62 * 39 = 2418 bytes.
  std::unique_ptr<uint8_t[]> raw(new uint8_t[static_cast<size_t>(count * packed) + 1]);
  if (const Status read = count > 0 ? ReadAt(fs->IndexFile, PagePosition(fs, k, p) + kPageHeaderSize, raw.get(),
                                             static_cast<uint32_t>(count * packed))
                                      : kOk;
      !read.ok()) {
    problem = "items cannot be read: " + StatusText(read.code());
    return false;
  }
  for (int i = 1; i <= count; ++i) {
    const uint8_t* from = raw.get() + (i - 1) * packed;
    // Such a length would make the key run past the bytes stored for it.
    if (from[kItemKeyOffset] > key_length) {
      problem = "item " + std::to_string(i) + " has a key length of " + std::to_string(from[kItemKeyOffset]) +
                ", above " + std::to_string(key_length);
      return false;
    }
    // Items lie K + 9 bytes apart on disk but at fixed wide places in memory. With K = 8, item 3
    // is taken from byte 34 of the packed items.
    std::memcpy(ItemBytes(&page, i), from, static_cast<size_t>(packed));
  }
  return true;
}

// Walks the free chain of area a, collecting its slots; problems are added to `out`.
void CheckFreeChain(FileSet fs, int a, const std::string& name, std::unordered_set<int32_t>& free,
                    std::vector<std::string>& out) {
  const AreaInfo& area = Area(fs, a);
  // Negative counts are taken as 0. The smaller of the two counts is the most slots a sound chain
  // can hold, so with FreeCount 2 a third slot is reported as too many.
  const int64_t limit = std::min<int64_t>(std::max(area.FreeCount, 0), std::max(area.SlotCount, 0));
  int32_t n = area.FirstFree;
  int64_t count = 0;
  while (n != kNoSlot) {
    if (n < 1 || n > area.SlotCount) {
      out.push_back(name + " free chain: link " + std::to_string(n) + " outside 1.." + std::to_string(area.SlotCount));
      return;
    }
    // Tested before the length, so a chain 3, 5, 3 with FreeCount 2 is reported as a cycle and not
    // as too long.
    if (!free.insert(n).second) {
      out.push_back(name + " free chain: cycle back to " + std::to_string(n));
      return;
    }
    if (++count > limit) {
      out.push_back(name + " free chain: longer than FreeCount " + std::to_string(area.FreeCount));
      return;
    }
    uint8_t link[4];
    if (const Status read = ReadAt(AreaFile(fs, a), SlotPosition(fs, a, n), link, 4); !read.ok()) {
      out.push_back(name + " free chain: slot " + std::to_string(n) + " cannot be read: " + StatusText(read.code()));
      return;
    }
    const int32_t next = DecodeInt32(link);
    // A first field of 0 marks a slot in use, which has no place on the chain.
    if (next == 0) {
      out.push_back(name + " free chain: slot " + std::to_string(n) + " is marked in use (link 0)");
      return;
    }
    n = next;
  }
  // A chain with too many slots has returned above; what is left to find here is one that ends
  // early, or a negative FreeCount.
  if (count != area.FreeCount)
    out.push_back(name + " free chain: holds " + std::to_string(count) + " slots, FreeCount says " +
                  std::to_string(area.FreeCount));
}

// Walks one index's tree in key order, carrying the last entry and the depth of the first leaf
// from page to page. `seen` holds the pages reached, so that a damaged tree cannot be walked in a
// circle. One object serves one index, since its state is not reset.
struct TreeWalk {
  FileSet fs;
  int k;
  bool duplicates;
  const std::unordered_set<int32_t>& free;
  IntegrityReport& report;
  std::unordered_set<int32_t> seen;
  int leaf_depth = 0;
  bool depth_reported = false;
  bool have_previous = false;
  std::string previous_key;
  RecordNumber previous_number = 0;
  int order_problems = 0;

  void Problem(int32_t p, const std::string& text) { report.problems.push_back(PageName(k, p) + ": " + text); }

  // Takes the entries in tree order and requires each to compare above the one before it, across
  // page borders too. The count goes up only when that fails, so an index gets at most ten such
  // messages while its entries are still counted to the end.
  void Entry(int32_t p, int i, std::string_view key, RecordNumber number) {
    ++report.entries;
    if (have_previous && CompareEntries(key, number, previous_key, previous_number, duplicates) <= 0 &&
        order_problems++ < 10) {
      Problem(p, "item " + std::to_string(i) + " " + Quote(key) + "/" + std::to_string(number) +
                     " is not above the entry before it, " + Quote(previous_key) + "/" +
                     std::to_string(previous_number));
    }
    have_previous = true;
    // The key is copied because the view points into a page that Walk frees when it returns.
    previous_key.assign(key);
    previous_number = number;
  }

  // The root has depth 1. A problem that makes the page's links or keys unusable ends the walk of
  // this subtree, while its siblings are still visited; too few items is reported and the page
  // walked all the same.
  void Walk(int32_t p, int depth) {
    // This also bounds the recursion.
    if (depth > kMaxPathDepth) {
      Problem(p, "the tree is deeper than " + std::to_string(kMaxPathDepth) + " levels");
      return;
    }
    // Marked before the page is loaded, so a child link back to a page on the current path is
    // caught as well.
    if (!seen.insert(p).second) {
      Problem(p, "reached twice");
      return;
    }
    if (free.count(p) != 0) {
      Problem(p, "on the free chain and in the tree");
      return;
    }
    // On the heap, because the page is needed again after the walk of a child returns, and each
    // level of the recursion holds its own.
    auto page = std::make_unique<Page>();
    std::string problem;
    if (!LoadPage(fs, k, p, *page, problem)) {
      Problem(p, problem);
      return;
    }
    ++report.pages;
    const int count = ItemCount(page.get());
    const bool root = depth == 1;
    // The root may hold fewer than 31 items but not none, for an empty index has Root 0 and no
    // page.
    if (root ? count < 1 : count < kMinPageItems)
      Problem(p, "holds " + std::to_string(count) + " items, " + (root ? "the root needs 1..62" : "needs 31..62"));
    for (int i = 1; i <= count; ++i) {
      // A page copied from the buffer has not had its key lengths checked yet, and ItemKey relies
      // on them below.
      if (ItemBytes(page.get(), i)[kItemKeyOffset] > Area(fs, k).KeyLength) {
        Problem(p, "item " + std::to_string(i) + " has a key longer than the key length");
        return;
      }
    }
    // LeftChild settles whether the page is a leaf, and the children of the items must then agree:
    // all 0 or none.
    const bool leaf = LeftChild(page.get()) == 0;
    for (int i = 1; i <= count; ++i) {
      if ((ItemChild(page.get(), i) == 0) != leaf) {
        Problem(p, std::string("item ") + std::to_string(i) + (leaf ? " has a child in a leaf" : " has no child"));
        return;
      }
    }
    if (leaf) {
      // The first leaf reached sets the depth for the others; a differing one is reported once per
      // index, not for every leaf.
      if (leaf_depth == 0) {
        leaf_depth = depth;
      } else if (leaf_depth != depth && !depth_reported) {
        depth_reported = true;
        Problem(p, "a leaf at depth " + std::to_string(depth) + ", others at " + std::to_string(leaf_depth));
      }
      for (int i = 1; i <= count; ++i) Entry(p, i, ItemKey(page.get(), i), ItemReference(page.get(), i));
      return;
    }
    // Ascending order comes from this sequence: with two items, the pages below LeftChild, item 1,
    // its child, item 2, its child.
    Walk(LeftChild(page.get()), depth + 1);
    for (int i = 1; i <= count; ++i) {
      Entry(p, i, ItemKey(page.get(), i), ItemReference(page.get(), i));
      Walk(ItemChild(page.get(), i), depth + 1);
    }
  }
};

void CheckDataFile(FileSet fs, IntegrityReport& report) {
  const AreaInfo& area = Area(fs, 0);
  auto& out = report.problems;
  if (area.SlotSize < kMinRecordLength)
    out.push_back("data header: record length " + std::to_string(area.SlotSize) + " below 21");
  if (area.SlotCount < 0) out.push_back("data header: SlotCount " + std::to_string(area.SlotCount));
  if (area.FreeCount < 0 || area.FreeCount > area.SlotCount)
    out.push_back("data header: FreeCount " + std::to_string(area.FreeCount) + " outside 0..SlotCount");
  int64_t length = 0;
  if (const Status measured = FileSize(fs->DataFile, &length); !measured.ok()) {
    out.push_back("data file: its length cannot be read: " + StatusText(measured.code()));
  } else if (area.SlotSize > 0 && area.SlotCount >= 0) {
    // Slot 0 holds the header, so four slots of 30 bytes need 5 * 30 = 150 bytes. A file of 180
    // bytes still passes and 181 is reported.
    const int64_t counted = (static_cast<int64_t>(area.SlotCount) + 1) * area.SlotSize;
    if (length < counted) {
      out.push_back("data file: " + std::to_string(length) + " bytes, shorter than the " + std::to_string(counted) +
                    " of " + std::to_string(area.SlotCount) + " slots");
    } else if (length - counted > area.SlotSize) {
      // A record appended by an add that was then undone (a failed write, a crash before
      // the header reached the disk, rolled back by the journal) stays in the file past
      // the slots its header counts: one slot, or part of one, never more, for the next
      // add writes its record in that same place. Anything longer was not made by adds.
      out.push_back("data file: " + std::to_string(length) + " bytes, " + std::to_string(length - counted) +
                    " more than the " + std::to_string(counted) + " of the " + std::to_string(area.SlotCount) +
                    " slots its header counts, where an undone add leaves at most one slot (" +
                    std::to_string(area.SlotSize) + " bytes) more");
    }
  }
  // Slot positions are multiples of the record length, so the chain is followed only when that
  // length can be valid.
  if (area.SlotSize >= kMinRecordLength) {
    std::unordered_set<int32_t> free;
    CheckFreeChain(fs, 0, "data", free, out);
  }
}

void CheckIndex(FileSet fs, int k, IntegrityReport& report) {
  const AreaInfo& area = Area(fs, k);
  auto& out = report.problems;
  const std::string name = IndexName(k);
  // The problems of earlier checks are already in the list; comparing with this size later tells
  // whether this index added its own.
  const size_t before = out.size();
  if (area.SlotSize != PageSizeFor(area.KeyLength))
    out.push_back(name + " header: PageSize " + std::to_string(area.SlotSize) + " is not that of key length " +
                  std::to_string(area.KeyLength));
  if (area.SlotCount < 0 || area.SlotCount > fs->RowCount)
    out.push_back(name + " header: SlotCount " + std::to_string(area.SlotCount) + " outside 0.." +
                  std::to_string(fs->RowCount) + " rows");
  if (area.FreeCount < 0 || area.FreeCount > area.SlotCount)
    out.push_back(name + " header: FreeCount " + std::to_string(area.FreeCount) + " outside 0..SlotCount");
  if (area.EntryCount < 0) out.push_back(name + " header: EntryCount " + std::to_string(area.EntryCount));
  const bool root_ok = area.Root >= 0 && area.Root <= area.SlotCount;
  if (!root_ok) out.push_back(name + " header: Root " + std::to_string(area.Root) + " outside 0..SlotCount");
  // A wrong PageSize ends the check, since page positions and item sizes would not fit together.
  // Other header problems let it go on.
  if (out.size() != before && area.SlotSize != PageSizeFor(area.KeyLength)) return;

  std::unordered_set<int32_t> free;
  CheckFreeChain(fs, k, name, free, out);
  if (!root_ok) return;
  // The fields are filled by position, so their order in TreeWalk must match this list. `free` and
  // `report` are held by reference and have to outlive the walk.
  TreeWalk walk{fs, k, area.AllowDuplicates, free, report, {}, 0, false, false, {}, 0, 0};
  // The report adds up entries and pages over the indexes, so this index's share is the difference
  // from here.
  const int64_t entries_before = report.entries;
  const int64_t pages_before = report.pages;
  if (area.Root != 0) walk.Walk(area.Root, 1);
  const int64_t entries = report.entries - entries_before;
  const int64_t pages = report.pages - pages_before;
  if (entries != area.EntryCount)
    out.push_back(name + " header: EntryCount " + std::to_string(area.EntryCount) + ", entries found " +
                  std::to_string(entries));
  // Judged only when this index has shown no problem, because a subtree that was not walked would
  // make its pages look lost. With SlotCount 10, 7 pages in the tree and 2 free, one is
  // unaccounted for.
  if (out.size() == before && pages + area.FreeCount != area.SlotCount)
    out.push_back(name + ": " + std::to_string(area.SlotCount - pages - area.FreeCount) +
                  " pages neither in the tree nor on the free chain");
}

}  // namespace

// A null or unopened file set gives a report with a single problem. Otherwise the checks run one
// after another and add to the same report, and a failure in one does not keep the next from
// running.
IntegrityReport CheckFileSet(FileSet fs) {
  StatusKeeper keep;
  IntegrityReport report;
  if (fs == nullptr || fs->Tag != kFileSetTag) {
    report.problems.push_back("the file set is not open");
    return report;
  }
  CheckDataFile(fs, report);
  if (fs->KeyCount > 0) {
    int64_t length = 0;
    // Row 0 holds the headers, so one row of pages at 3484 bytes a row needs 2 * 3484 = 6968
    // bytes.
    const int64_t needed = (static_cast<int64_t>(fs->RowCount) + 1) * fs->RowSize;
    if (const Status measured = FileSize(fs->IndexFile, &length); !measured.ok())
      report.problems.push_back("index file: its length cannot be read: " + StatusText(measured.code()));
    else if (length < needed)
      report.problems.push_back("index file: " + std::to_string(length) + " bytes, shorter than the " +
                                std::to_string(needed) + " of " + std::to_string(fs->RowCount) + " rows");
  }
  for (int k = 1; k <= fs->KeyCount; ++k) CheckIndex(fs, k, report);
  // Without an open journal there is nothing to judge. An open one is at rest when it holds just
  // its one filler byte.
  if (fs->JournalFile.Handle >= 0) {
    int64_t length = 0;
    if (const Status measured = FileSize(fs->JournalFile, &length); !measured.ok())
      report.problems.push_back("journal: its length cannot be read: " + StatusText(measured.code()));
    else if (length != kCleanJournalLength)
      report.problems.push_back("journal: " + std::to_string(length) + " bytes, an operation is unfinished");
  }
  return report;
}

// Accepts a slot shorter than the header, whose lacking bytes count as 0. Given 10 bytes,
// FirstFree and FreeCount are whole, SlotCount has its low two bytes and the record length is 0.
DataHeaderCounts DecodeDataHeaderSlot(const uint8_t* slot, size_t length) {
  uint8_t bytes[kDataHeaderSize] = {};
  std::memcpy(bytes, slot, std::min(length, sizeof bytes));
  const DataHeader header = DecodeDataHeader(bytes);
  return {header.FirstFree, header.FreeCount, header.SlotCount, header.SlotSize};
}

// Prints headers, free chains and pages as they stand. Damage is noted in the line where it is
// met, and the dump goes on with the next chain or page.
void DumpFileSet(FileSet fs, std::ostream& out) {
  StatusKeeper keep;
  if (fs == nullptr || fs->Tag != kFileSetTag) {
    out << "the file set is not open\n";
    return;
  }
  const AreaInfo& data = Area(fs, 0);
  out << "data file " << fs->DataFile.FileName << "\n"
      << "  FirstFree " << data.FirstFree << "  FreeCount " << data.FreeCount << "  SlotCount " << data.SlotCount
      << "  RecordLength " << data.SlotSize << "  KeyCount " << static_cast<int>(fs->KeyCount) << "\n";
  auto dump_chain = [&](int a) {
    const AreaInfo& area = Area(fs, a);
    out << "  free chain:";
    int32_t n = area.FirstFree;
    // Ends the loop on a circular chain, at the first slot that comes round again.
    std::unordered_set<int32_t> seen;
    while (n != kNoSlot) {
      out << " " << n;
      if (n < 1 || n > area.SlotCount) {
        out << " (out of range)";
        break;
      }
      if (!seen.insert(n).second) {
        out << " (cycle)";
        break;
      }
      uint8_t link[4];
      if (const Status read = ReadAt(AreaFile(fs, a), SlotPosition(fs, a, n), link, 4); !read.ok()) {
        out << " (unreadable: " << read.code() << ")";
        break;
      }
      n = DecodeInt32(link);
    }
    // The word is printed only when the chain really ended with -1, not when the loop was left
    // early.
    if (n == kNoSlot) out << " end";
    out << "\n";
  };
  dump_chain(0);
  if (fs->KeyCount > 0) out << "index file " << fs->IndexFile.FileName << "  RowSize " << fs->RowSize << "  RowCount " << fs->RowCount << "\n";
  for (int k = 1; k <= fs->KeyCount; ++k) {
    const AreaInfo& area = Area(fs, k);
    // KeyLength is stored as an int8_t, which a stream would print as a character, hence the cast.
    out << IndexName(k) << "  KeyLength " << static_cast<int>(area.KeyLength) << "  Duplicates "
        << (area.AllowDuplicates ? 1 : 0) << "  RowOffset " << area.RowOffset << "\n"
        << "  FirstFree " << area.FirstFree << "  FreeCount " << area.FreeCount << "  SlotCount " << area.SlotCount
        << "  PageSize " << area.SlotSize << "  Root " << area.Root << "  EntryCount " << area.EntryCount << "\n";
    dump_chain(k);
    auto page = std::make_unique<Page>();
    // Free pages are listed too. Their first four bytes in the file are a chain link, so the last
    // page of the chain, with link -1, reads as an item count of -1 and prints as a problem.
    for (int32_t p = 1; p <= area.SlotCount && p <= fs->RowCount; ++p) {
      std::string problem;
      out << "  page " << p;
      if (!LoadPage(fs, k, p, *page, problem)) {
        out << ": " << problem << "\n";
        continue;
      }
      const int count = ItemCount(page.get());
      out << "  items " << count << "  LeftChild " << LeftChild(page.get()) << (p == area.Root ? "  (root)" : "")
          << "\n";
      for (int i = 1; i <= count; ++i)
        out << "    " << i << "  ref " << ItemReference(page.get(), i) << "  child " << ItemChild(page.get(), i)
            << "  " << Quote(ItemKey(page.get(), i)) << "\n";
    }
  }
}

}  // namespace velmora::store
