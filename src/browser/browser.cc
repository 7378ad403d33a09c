/*
 * Keeps a page of entries in memory as a window onto one index, and rebuilds, shifts or repaints
 * it as commands arrive. The pair browse_key_ and browse_ref_ is the real position: RefillPage
 * searches from it and lays the page around it, and TakeCurrent copies it back from the
 * highlighted slot. Walks put key and record number in a slot, BuildEntryRows turns the record
 * into stored lines, and PaintEntry draws those lines without reading again. Handlers mostly set
 * refresh_needed_ (read again) or repaint_needed_ (draw again), which Run acts on before the next
 * command. Store calls answer through a shared status, so its class must be examined before
 * another call replaces it.
 */
#include "browser/browser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/clock.h"

namespace velmora::browser {

namespace st = velmora::store;
using kit::ChooseAttr;
using st::RecordNumber;

namespace {

// Goes with the high key in a jump to aim past all entries sharing that key; record 1 does the
// same at the low end.
constexpr RecordNumber kLastRecord = std::numeric_limits<RecordNumber>::max();

// The order of these values matters: callers test with <= and >, and whatever lies above
// kClassLocked counts as a fatal file error.
constexpr int16_t kClassFound = 0;
constexpr int16_t kClassNotFound = 1;
constexpr int16_t kClassLocked = 2;

constexpr const char* kFatalFileErrorText = "Fatal error accessing data or index file";
constexpr const char* kNoRecordsText = "No records found in requested range";
constexpr const char* kSelectedGoneText = "Selected record no longer exists";
constexpr const char* kSelectedLockedText = "Lock error while reading selected record";
constexpr const char* kFileLockedText = "File is locked";

// Puts a failure of the browser's own into the store's status, so that callers treat the end of
// the range just like the end of the index.
void FailWith(int16_t code) {
  st::StoreOk = false;
  st::StoreError = code;
}

// While locked, only leaving and sideways scrolling are taken; the rest waits.
bool WorksWhileLocked(kit::Command command) {
  // The range test depends on how kit numbers its commands: whatever lies from kCmdHome to
  // kCmdRight is let through.
  return command == kit::kCmdQuit || (command >= kit::kCmdHome && command <= kit::kCmdRight) ||
         command == kit::kCmdHelp;
}

}  // namespace

std::unique_ptr<RecordBrowser> CreateBrowser(const BrowserSetup& setup, int& status) {
  std::unique_ptr<RecordBrowser> browser(new (std::nothrow) RecordBrowser(setup));
  if (browser == nullptr) {
    status = kNoMemoryForPage;
    return nullptr;
  }
  // The window's own status comes first, because the later checks ask for its content height.
  if (!browser->Ok()) {
    status = browser->Status();
    return nullptr;
  }
  const bool has_index = setup.files != nullptr && st::KeyCount(setup.files) > 0;
  // A failed key count must not stay behind in the shared status.
  st::ClearStoreStatus();
  if (!has_index) {
    status = kNoIndex;
    return nullptr;
  }
  // The page can have no entries even in a high window: with 3 lines per entry and rows_used 2, 2
  // / 3 gives 0.
  if (browser->ContentHeight() < browser->lines_per_entry_ || browser->page_entries_ == 0) {
    status = kNoRoomForEntry;
    return nullptr;
  }
  if (!browser->AllocatePage()) {
    status = kNoMemoryForPage;
    return nullptr;
  }
  // Must follow AllocatePage, which sets up the range. A key number outside the file set's indexes
  // is ignored, and the browser stays on index 1.
  browser->SetBrowseIndex(setup.key);
  st::ClearStoreStatus();
  status = kBuildOk;
  return browser;
}

RecordBrowser::RecordBrowser(const BrowserSetup& setup)
    : CommandWindow(setup.columns, setup.rows, setup.colors, static_cast<uint16_t>(setup.options | kit::kSaveUnder),
                    browser_commands, kBrowserUnit),
      files_(setup.files),
      record_(setup.record),
      normal_colors_(setup.colors[kit::ColorRole::kText]),
      current_colors_(setup.colors[kit::ColorRole::kHighlight]) {
  lines_per_entry_ = std::clamp(setup.lines_per_entry <= 0 ? 1 : setup.lines_per_entry, 1, 255);
  // Rows beyond the window would hold entries nobody sees: the page never reaches past it.
  const int height = Ok() ? ContentHeight() : 0;
  // With a content height of 20, rows_used 0 and 3 lines per entry, the page gets 20 / 3 = 6
  // entries; RepaintAll blanks the 2 rows left over.
  const int rows_used = setup.rows_used <= 0 ? height : std::min(setup.rows_used, height);
  page_entries_ = std::min(rows_used / lines_per_entry_, 255);
  // A row may be wider than the window, which is what makes sideways scrolling possible. The
  // stored line is cut at kMaxLineLength even when row_width_ is larger.
  row_width_ = setup.row_width <= 0 ? (Ok() ? ContentWidth() : 0) : std::min(setup.row_width, 0xFFFF);
  line_capacity_ = std::min(row_width_, kMaxLineLength);
}

RecordBrowser::~RecordBrowser() = default;

// Reserves the page's strings and key buffers up front, so that scrolling mostly reuses them.
// Running out of memory empties the page and returns false instead of throwing.
bool RecordBrowser::AllocatePage() {
  try {
    page_.resize(static_cast<std::size_t>(page_entries_));
    for (Entry& e : page_) {
      e.key.reserve(kMaxKeyLength);
      e.lines.resize(static_cast<std::size_t>(lines_per_entry_));
      for (std::string& line : e.lines) line.reserve(static_cast<std::size_t>(line_capacity_));
    }
    for (std::string* s : {&low_key_, &high_key_, &browse_key_, &work_key_, &retry_key_, &jump_key_})
      s->reserve(kMaxKeyLength);
    row_scratch_.reserve(static_cast<std::size_t>(kMaxLineLength));
    const int32_t length = st::RecordLength(files_);
    // If the record length can't be read here, ReadShownRecord sizes the spill buffer when it is
    // first needed.
    if (st::StoreOk && length > 0 && static_cast<std::size_t>(length) > record_.size())
      spill_.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    page_.clear();
    return false;
  }
  SetBrowseRange("", "");
  return true;
}

// --- Range and traversal ---

void RecordBrowser::SetBrowseIndex(st::KeyNumber key) {
  if (running_ || key < 1 || key > st::KeyCount(files_)) return;
  key_number_ = key;
  // Replaces the range that was set for the previous index, so a caller that wants both must set
  // the index first and the range after it.
  SetBrowseRange("", "");
}

// The padding makes the high end cover every key that begins with it: for "B" to "D", high_key_ is
// "D" and 29 bytes of 0xFF, so "DZ" is in range and "E" is not. The check of high against low is
// made before padding. Both ends are cut to kMaxKeyLength, so the append count can't go below
// zero.
void RecordBrowser::SetBrowseRange(std::string_view low, std::string_view high) {
  low = low.substr(0, std::min(low.size(), kMaxKeyLength));
  high = high.substr(0, std::min(high.size(), kMaxKeyLength));
  if (running_ || high < low) return;
  low_key_.assign(low);
  high_key_.assign(high);
  high_key_.append(kMaxKeyLength - high_key_.size(), '\xFF');
  browse_key_ = low_key_;
  refresh_needed_ = true;
}

bool RecordBrowser::InRange(std::string_view key) const { return low_key_ <= key && key <= high_key_; }

// The store call uses ref and key as both input and output, so each new attempt gets the starting
// values back. At most 50 attempts with 49 waits of 30 ms are made, about 1.5 seconds, after which
// the lock status is left for the caller. retry_key_ is shared, so op must not call Retried
// itself.
template <class Op>
void RecordBrowser::Retried(RecordNumber& ref, std::string& key, Op op) {
  const RecordNumber start_ref = ref;
  retry_key_ = key;
  for (int attempt = 1;; ++attempt) {
    op();
    if (st::StoreErrorClass() != kClassLocked || attempt >= kRetryCount) return;
    platform::WaitMs(kRetryWaitMs);
    ref = start_ref;
    key = retry_key_;
  }
}

void RecordBrowser::NextInRange(RecordNumber& ref, std::string& key) {
  Retried(ref, key, [&] { st::NextKey(files_, key_number_, ref, key); });
  // By now ref and key already hold the entry outside the range; callers must look at the status
  // before using them.
  if (st::StoreOk && key > high_key_) FailWith(st::kEndOfIndex);
}

void RecordBrowser::PrevInRange(RecordNumber& ref, std::string& key) {
  Retried(ref, key, [&] { st::PrevKey(files_, key_number_, ref, key); });
  if (st::StoreOk && key < low_key_) FailWith(st::kStartOfIndex);
}

// Callers pass +1 to go on forward, -1 to get an earlier entry and 0 to look for the entry itself.
// The range is not checked here, so each caller does that.
void RecordBrowser::LocateNear(RecordNumber& ref, std::string& key, int16_t direction) {
  Retried(ref, key, [&] { st::FindKeyAndRef(files_, key_number_, ref, key, direction); });
}

// --- The page ---

int RecordBrowser::LastFilledEntry() const {
  // Relies on filled slots being contiguous from slot 1. The result is 1 for an empty page too, so
  // callers that need an entry also test its record number.
  int last = 1;
  while (last < page_entries_ && At(last + 1).record != 0) ++last;
  return last;
}

const std::string& RecordBrowser::EntryLine(int entry, int line) const {
  return At(entry).lines[static_cast<std::size_t>(line - 1)];
}

RecordNumber RecordBrowser::EntryRecord(int entry) const { return At(entry).record; }

void RecordBrowser::EmptyEntry(Entry& e) {
  e.key.clear();
  e.record = 0;
  e.length = 0;
  for (std::string& line : e.lines) line.clear();
}

// The key must not be the slot's own, as that is cleared before the copy. The length stays 0 until
// BuildEntryRows reads the record.
void RecordBrowser::PutEntry(int n, const std::string& key, RecordNumber ref) {
  Entry& e = At(n);
  EmptyEntry(e);
  e.key = key;
  e.record = ref;
}

// Entries move by exchanging slots, so no line buffer is ever made again.
void RecordBrowser::ShiftUp(int by) {
  // With 5 slots and by = 2, entries 3, 4 and 5 end up in slots 1 to 3, while the old 1 and 2 land
  // in slots 4 and 5 and are emptied.
  for (int slot = 1; slot + by <= page_entries_; ++slot) std::swap(At(slot), At(slot + by));
  for (int slot = std::max(1, page_entries_ - by + 1); slot <= page_entries_; ++slot) EmptyEntry(At(slot));
}

void RecordBrowser::ShiftDown(int by) {
  // Runs from the bottom up, so that each entry is moved once before its slot is reused.
  for (int slot = page_entries_; slot - by >= 1; --slot) std::swap(At(slot), At(slot - by));
  for (int slot = 1; slot <= std::min(by, page_entries_); ++slot) EmptyEntry(At(slot));
}

// An empty slot gives record number 0, which ReadSelected takes as no current entry.
void RecordBrowser::TakeCurrent() {
  const Entry& e = At(current_entry_);
  browse_key_ = e.key;
  browse_ref_ = e.record;
}

// A row width of 120 in a window 78 wide gives 42; a row that fits gives 0.
int RecordBrowser::MaxOffset() const { return std::max(0, row_width_ - ContentWidth()); }

// --- Reading records ---

bool RecordBrowser::ReadShownRecord(RecordNumber number, std::span<std::byte> record, int32_t& length) {
  // The length is the file's full record length, so it can exceed the number of bytes placed in
  // the caller's buffer.
  length = st::RecordLength(files_);
  if (!st::StoreOk) return false;
  const auto size = static_cast<std::size_t>(std::max(length, 0));
  if (size <= record.size()) {
    st::GetRecord(files_, number, record.data());
    return st::StoreOk;
  }
  // A file whose records are longer than the caller's buffer must not write past it.
  if (spill_.size() < size) {
    try {
      spill_.resize(size);
    } catch (const std::bad_alloc&) {
      // Reports lack of memory through the store's status, where callers look for every other read
      // failure.
      FailWith(st::kNoMemoryForOpen);
      return false;
    }
  }
  st::GetRecord(files_, number, spill_.data());
  if (st::StoreOk && !record.empty()) std::memcpy(record.data(), spill_.data(), record.size());
  return st::StoreOk;
}

bool RecordBrowser::ReadSelected(std::span<std::byte> record, int32_t& length) {
  if (browse_ref_ == 0) {
    length = 0;
    return false;
  }
  // Only the number is needed to read again, so there is no key to restore between attempts,
  // unlike in Retried.
  for (int attempt = 1;; ++attempt) {
    if (ReadShownRecord(browse_ref_, record, length)) return true;
    if (st::StoreErrorClass() != kClassLocked || attempt >= kRetryCount) return false;
    platform::WaitMs(kRetryWaitMs);
  }
}

void RecordBrowser::BuildEntryRows(int n, bool blank) {
  Entry& e = At(n);
  for (std::string& line : e.lines) line.clear();
  RecordNumber shown = blank ? -1 : e.record;
  if (!blank) {
    ReadShownRecord(e.record, record_, e.length);
    const int16_t cls = st::StoreErrorClass();
    // A locked record is not waited for here, since a page may hold many: the row builder gets -1
    // and can show a placeholder.
    if (cls == kClassLocked) {
      shown = -1;
    } else if (cls > kClassLocked) {
      ReportError(kFatalFileError, kFatalFileErrorText);
      return;
    }
  }
  // Clears a lock met on this record, so that it doesn't stop the caller's walk and the check
  // after the row builder sees only what the builder caused.
  st::ClearStoreStatus();
  if (!row_builder_) return;
  for (int line = 1; line <= lines_per_entry_; ++line) {
    row_scratch_.clear();
    row_builder_(RowRequest{line, record_, e.length, shown, e.key, *this}, row_scratch_);
    if (Error() != 0 || st::StoreErrorClass() > kClassLocked) return;
    // Copies at most line_capacity_ characters, which keeps the line within the space reserved for
    // it.
    e.lines[static_cast<std::size_t>(line - 1)].assign(row_scratch_, 0, static_cast<std::size_t>(line_capacity_));
  }
}

// --- Refilling ---

// The first step of a refill found nothing: a lock, a failing disk (which is not an empty
// range), or nothing in range.
void RecordBrowser::ReportLocateFailure() {
  // A lock is only a warning: slot 1 shows the current key without its record, the error is
  // cleared so Run goes on, and locked_ makes each repaint try the refill again. The other two
  // codes stay set and end Run.
  const int16_t cls = st::StoreErrorClass();
  if (cls == kClassLocked) {
    locked_ = true;
    PutEntry(1, browse_key_, browse_ref_);
    BuildEntryRows(1, true);
    current_entry_ = 1;
    ReportError(kFileLocked, kFileLockedText);
    ClearErrors();
  } else if (cls > kClassLocked) {
    ReportError(kFatalFileError, kFatalFileErrorText);
  } else {
    ReportError(kNoRecordsInRange, kNoRecordsText);
  }
}

bool RecordBrowser::LocateBefore(RecordNumber& ref, std::string& key) {
  // Starts again from the current entry, because the search that failed may have changed ref and
  // key.
  ref = browse_ref_;
  key = browse_key_;
  LocateNear(ref, key, -1);
  if (st::StoreOk) return true;
  ReportLocateFailure();
  return false;
}

// Finds the current entry or a neighbour, fills upward from slot target to slot 1, then downward
// to the bottom. For 5 slots, target 3 and just one earlier entry in range, slots 3 and 2 are
// filled, ShiftUp(1) moves them to 2 and 1, target becomes 2, and the second walk fills slots 3 to
// 5. On an error it returns with the page partly filled.
void RecordBrowser::RefillPage(int target) {
  for (Entry& e : page_) EmptyEntry(e);
  locked_ = false;
  target = std::clamp(target, 0, page_entries_);

  RecordNumber ref = browse_ref_;
  std::string& key = work_key_;
  key = browse_key_;
  LocateNear(ref, key, +1);
  switch (st::StoreErrorClass()) {
    case kClassFound:
      // A key past the high end was found, so the nearest entry before the current position is
      // tried instead.
      if (!InRange(key) && !LocateBefore(ref, key)) return;
      break;
    case kClassNotFound:
      if (st::StoreError == st::kEndOfIndex) {
        if (!LocateBefore(ref, key)) return;
      } else {
        NextInRange(ref, key);
        if (!st::StoreOk) {
          ReportLocateFailure();
          return;
        }
      }
      break;
    case kClassLocked:
      ReportLocateFailure();
      return;
    default:
      ReportError(kFatalFileError, kFatalFileErrorText);
      return;
  }

  // Backward from the target slot: the current entry and those before it.
  int slot = target;
  while (slot >= 1 && InRange(key) && st::StoreOk) {
    PutEntry(slot, key, ref);
    BuildEntryRows(slot);
    if (Error() != 0) return;
    --slot;
    if (slot > 0) {
      PrevInRange(ref, key);
      // The limit is kClassNotFound here, so a lock that outlasts the retries is also fatal once
      // the page is half built. Reaching the start of the range just ends the loop.
      if (st::StoreErrorClass() > kClassNotFound) {
        ReportError(kFatalFileError, kFatalFileErrorText);
        return;
      }
    }
  }
  if (slot > 0) {
    ShiftUp(slot);
    target -= slot;
  }
  if (At(1).record == 0) {
    ReportError(kNoRecordsInRange, kNoRecordsText);
    return;
  }

  // Forward from the target slot to the bottom of the page.
  if (target < 1) target = 1;
  if (target < page_entries_) {
    ref = At(target).record;
    key = At(target).key;
    // The upward walk left the index at an earlier entry, so the position must be found again
    // before going forward.
    LocateNear(ref, key, +1);
    if (st::StoreErrorClass() > kClassNotFound) {
      ReportError(kFatalFileError, kFatalFileErrorText);
      return;
    }
    if (st::StoreOk) {
      NextInRange(ref, key);
      for (int next = target + 1; next <= page_entries_ && InRange(key) && st::StoreOk;) {
        PutEntry(next, key, ref);
        BuildEntryRows(next);
        if (Error() != 0) return;
        // Steps on only while a slot is free, which saves a read past a full page.
        if (++next <= page_entries_) NextInRange(ref, key);
      }
    }
  }
  current_entry_ = target;
  // The entry found may not be the one asked for, so the position is taken from the page.
  TakeCurrent();
  refresh_needed_ = false;
}

// --- Drawing ---

void RecordBrowser::PaintEntry(int n, bool highlighted) {
  const int top = (n - 1) * lines_per_entry_ + 1;
  const int height = ContentHeight(), width = ContentWidth();
  if (top > height) return;
  const uint8_t normal = ChooseAttr(normal_colors_);
  if (n > page_entries_) {
    for (int line = 0; line < lines_per_entry_ && top + line <= height; ++line) Fill(top + line, 1, width, ' ', normal);
    return;
  }
  const uint8_t attr = highlighted ? ChooseAttr(current_colors_) : normal;
  const Entry& e = At(n);
  for (int line = 0; line < lines_per_entry_ && top + line <= height; ++line) {
    std::string_view text = e.lines[static_cast<std::size_t>(line)];
    // Both cuts are bounded because substr throws when it starts past the end. A line of 100
    // characters at offset 40 in a window 78 wide shows 60, and the fill covers the other 18,
    // erasing old text and carrying the highlight to the edge.
    text = text.substr(std::min(text.size(), static_cast<std::size_t>(horizontal_offset_)));
    text = text.substr(0, std::min(text.size(), static_cast<std::size_t>(width)));
    const int shown = static_cast<int>(text.size());
    Write(top + line, 1, text, attr);
    if (shown < width) Fill(top + line, shown + 1, width - shown, ' ', attr);
  }
}

void RecordBrowser::RepaintAll() {
  if (Error() != 0) return;
  // While locked_ is set, each repaint tries the refill again; this is how the browser recovers
  // once the lock is gone.
  if (refresh_needed_ || locked_) RefillPage(current_entry_);
  if (Error() != 0) return;
  // The walks normally finish with an end-of-range status, which Run would otherwise take for a
  // failure after Show.
  st::ClearStoreStatus();
  horizontal_offset_ = std::min(horizontal_offset_, MaxOffset());
  refresh_needed_ = false;
  repaint_needed_ = false;
  if (!Shown()) return;
  for (int n = 1; n <= page_entries_; ++n) PaintEntry(n, n == current_entry_);
  const int first_free_row = page_entries_ * lines_per_entry_ + 1;
  for (int row = first_free_row; row <= ContentHeight(); ++row)
    Fill(row, 1, ContentWidth(), ' ', ChooseAttr(normal_colors_));
}

void RecordBrowser::MoveBar(int n) {
  n = std::clamp(n, 1, LastFilledEntry());
  // Only the two affected entries are redrawn, and this must happen before current_entry_ changes.
  if (n != current_entry_ && Shown()) {
    PaintEntry(current_entry_, false);
    PaintEntry(n, true);
  }
  current_entry_ = n;
  TakeCurrent();
}

// --- Scrolling ---

void RecordBrowser::SettleAt(int entry) {
  current_entry_ = entry;
  TakeCurrent();
  RefillPage(entry);
}

// Not-found is passed over in silence: meeting the end of the range partway through a scroll is
// normal.
void RecordBrowser::ReportScrollStatus() {
  const int16_t cls = st::StoreErrorClass();
  if (cls == kClassLocked) {
    ReportError(kFileLocked, kFileLockedText);
    ClearErrors();
  } else if (cls > kClassLocked) {
    ReportError(kFatalFileError, kFatalFileErrorText);
  }
}

void RecordBrowser::ScrollForward(int n) {
  const int last = LastFilledEntry();
  if (At(last).record == 0) return;
  RecordNumber ref = At(last).record;
  std::string& key = work_key_;
  key = At(last).key;
  LocateNear(ref, key, 0);
  // If the last entry has been deleted meanwhile, the walk still goes on from where it stood.
  if (st::StoreErrorClass() <= kClassNotFound) NextInRange(ref, key);
  const int16_t cls = st::StoreErrorClass();
  // Nothing follows, so the bar goes to the last entry and the page is read again, which also
  // picks up changes in the file.
  if (cls == kClassNotFound) {
    SettleAt(last);
    return;
  }
  if (cls == kClassFound) {
    for (int moved = 0; moved < n && InRange(key) && st::StoreOk;) {
      // A page with room left takes the entry below its last one; a full page moves up.
      int slot = LastFilledEntry() + 1;
      if (slot > page_entries_) {
        ShiftUp(1);
        slot = page_entries_;
      }
      PutEntry(slot, key, ref);
      BuildEntryRows(slot);
      if (Error() != 0) return;
      if (++moved < n) NextInRange(ref, key);
    }
  }
  ReportScrollStatus();
}

void RecordBrowser::ScrollBack(int n) {
  if (At(1).record == 0) return;
  RecordNumber ref = At(1).record;
  std::string& key = work_key_;
  key = At(1).key;
  LocateNear(ref, key, 0);
  if (st::StoreErrorClass() == kClassFound) {
    PrevInRange(ref, key);
  } else if (st::StoreErrorClass() == kClassNotFound) {
    // The top entry has gone: the one before where it stood, if still in range.
    ref = At(1).record;
    key = At(1).key;
    LocateNear(ref, key, -1);
    // LocateNear knows nothing of the range, so an entry below the low end is turned into the
    // start status here.
    if (st::StoreOk && key < low_key_) FailWith(st::kStartOfIndex);
  }
  const int16_t cls = st::StoreErrorClass();
  if (cls == kClassNotFound) {
    SettleAt(1);
    return;
  }
  if (cls == kClassFound) {
    for (int moved = 0; moved < n && InRange(key) && st::StoreOk;) {
      ShiftDown(1);
      PutEntry(1, key, ref);
      BuildEntryRows(1);
      if (Error() != 0) return;
      if (++moved < n) PrevInRange(ref, key);
    }
  }
  ReportScrollStatus();
}

void RecordBrowser::ScrollEntries(int n) {
  if (n == 0) return;
  if (n > 0) ScrollForward(n);
  else ScrollBack(-n);
  // The bar keeps its slot while entries move beneath it, so the current key and record must be
  // taken again from that slot.
  current_entry_ = std::clamp(current_entry_, 1, LastFilledEntry());
  TakeCurrent();
  repaint_needed_ = true;
}

// --- Jumps and sideways scrolling ---

void RecordBrowser::JumpToKey(std::string_view key, RecordNumber record) {
  // Works on a copy, since the view may point into another member, such as work_key_, that the
  // refill overwrites.
  jump_key_.assign(key.substr(0, std::min(key.size(), kMaxKeyLength)));
  if (jump_key_ < low_key_) {
    jump_key_ = low_key_;
    record = 1;
  } else if (jump_key_ > high_key_) {
    jump_key_ = high_key_;
    record = kLastRecord;
  } else if (record == 0) {
    record = 1;
  }
  // An entry already on the page needs only the bar moved, with no reading.
  for (int n = 1; n <= page_entries_; ++n) {
    if (At(n).record != 0 && At(n).record == record && At(n).key == jump_key_) {
      MoveBar(n);
      return;
    }
  }
  // A jump backward or to the same key aims at the top slot and one forward at the bottom slot;
  // RefillPage then adjusts this if too few entries lie before it.
  if (record != browse_ref_) current_entry_ = jump_key_ <= browse_key_ ? 1 : page_entries_;
  browse_key_ = jump_key_;
  browse_ref_ = record;
  refresh_needed_ = true;
  if (Shown()) RepaintAll();
}

void RecordBrowser::ShiftColumns(int delta) {
  const int offset = std::clamp(horizontal_offset_ + delta, 0, MaxOffset());
  if (offset == horizontal_offset_) return;
  horizontal_offset_ = offset;
  RepaintAll();
}

uint16_t RecordBrowser::CurrentPosition(uint16_t scale) {
  // Stays 0 if the store call sets nothing; the store's status tells that apart from a real 0.
  uint16_t position = 0;
  st::KeyToFraction(files_, key_number_, position, scale, browse_key_, browse_ref_);
  return position;
}

void RecordBrowser::JumpToPosition(uint16_t position, uint16_t scale) {
  RecordNumber ref = 0;
  st::FractionToKey(files_, key_number_, position, scale, work_key_, ref);
  if (st::StoreOk) JumpToKey(work_key_, ref);
}

// --- The command loop ---

bool RecordBrowser::CheckSelection() {
  int32_t length = 0;
  if (ReadSelected(record_, length)) return true;
  // Both outcomes are warnings and are cleared, so the loop goes on and the page is read again to
  // show the file's present state.
  if (st::StoreErrorClass() == kClassLocked) ReportError(kSelectedRecordLocked, kSelectedLockedText);
  else ReportError(kSelectedRecordGone, kSelectedGoneText);
  ClearErrors();
  refresh_needed_ = true;
  return false;
}

int RecordBrowser::EntryAt(int screen_row, int screen_col) const {
  const kit::Rect& area = Interior();
  if (!area.Contains(screen_row, screen_col)) return 0;
  // With the area's top at row 5 and 3 lines per entry, row 9 gives (9 - 5) / 3 + 1 = 2. Empty
  // slots and the rows below the page give 0.
  const int n = (screen_row - area.top) / lines_per_entry_ + 1;
  return n <= page_entries_ && At(n).record != 0 ? n : 0;
}

void RecordBrowser::Dispatch(const kit::CommandInput& in, bool& done) {
  switch (in.command) {
    case kit::kCmdUp:
      if (current_entry_ >= 2) MoveBar(current_entry_ - 1);
      else ScrollEntries(-1);
      break;
    case kit::kCmdDown:
      if (current_entry_ < LastFilledEntry()) MoveBar(current_entry_ + 1);
      else ScrollEntries(1);
      break;
    // A page step is one less than the page, so on a full page of 10 the first entry becomes the
    // last one shown.
    case kit::kCmdPageUp: ScrollEntries(-PageStep()); break;
    case kit::kCmdPageDown: ScrollEntries(PageStep()); break;
    case kit::kCmdFirst: JumpToKey(low_key_, 1); break;
    case kit::kCmdLast: JumpToKey(high_key_, kLastRecord); break;
    case kit::kCmdLeft: ShiftColumns(-1); break;
    case kit::kCmdRight: ShiftColumns(+1); break;
    case kit::kCmdHome: ShiftColumns(-horizontal_offset_); break;
    case kit::kCmdEnd: ShiftColumns(MaxOffset() - horizontal_offset_); break;
    case kCmdReread: refresh_needed_ = true; break;
    case kit::kCmdSelect: done = CheckSelection(); break;
    case kit::kCmdQuit: done = true; break;
    case kit::kCmdMouse:
      // Only a screen that switched the mouse on gets clicks: a left click on an
      // entry highlights it and selects it as Enter would.
      if (in.mouse.button == 1) {
        if (const int n = EntryAt(in.mouse.row, in.mouse.col); n != 0) {
          MoveBar(n);
          done = CheckSelection();
          // Run's caller looks at the last command, so a click that picked a record must read as a
          // selection.
          if (done) SetLastCommand(kit::kCmdSelect);
        }
      }
      break;
    default: break;
  }
}

void RecordBrowser::Run() {
  // Set first, so that each early return below reports an error.
  SetLastCommand(kit::kCmdError);
  if (!Ok() || Error() != 0) return;
  ClearErrors();
  // Blocks changes of index and range, for example from a row builder, while the loop depends on
  // them.
  running_ = true;
  Show();
  kit::HideCursor();
  if (Error() != 0 || !st::StoreOk) {
    running_ = false;
    return;
  }
  // Screens may change the index between runs: the walk must find its place again.
  bool refind = true;
  // refind starts as true, so a failed query changes nothing; only a setting found off is switched
  // on here and put back at the end.
  st::GetKeyRefind(files_, key_number_, refind);
  const bool refind_switched = st::StoreOk && !refind;
  if (refind_switched) st::SetKeyRefind(files_, key_number_, true);

  for (bool done = false; !done;) {
    if (refresh_needed_ || repaint_needed_) {
      RepaintAll();
      if (Error() != 0) break;
    }
    const kit::CommandInput in = ReadCommand();
    // Each command first tries the refill again. If the lock has gone, the command then runs as
    // usual; otherwise most commands are dropped.
    if (locked_) {
      RepaintAll();
      if (Error() != 0) break;
      if (locked_ && !WorksWhileLocked(in.command)) continue;
    }
    Dispatch(in, done);
    if (Error() != 0) break;
  }
  if (Error() != 0) SetLastCommand(kit::kCmdError);

  running_ = false;
  if (refresh_needed_ || repaint_needed_) RepaintAll();
  // Comes after the last repaint, which may still walk the index.
  if (refind_switched) st::SetKeyRefind(files_, key_number_, false);
}

}  // namespace velmora::browser
