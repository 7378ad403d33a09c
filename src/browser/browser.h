// The record browser: a framed command window listing the records of one file set in
// the order of one index, one group of lines per record built by the screen's row
// builder, and handing back the record the user picks. It reads the file set only and
// never changes it. Problems go to the window's error hook with unit 99: codes below
// 10000 stay in the window and end Run with kCmdError; 26004..26006 are warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/kit.h"
#include "store/filesets.h"

namespace velmora::browser {

inline constexpr int kBrowserUnit = 99;

// Construction statuses (Create's status).
inline constexpr int kBuildOk = 0;
inline constexpr int kNoMemoryForPage = 8;
inline constexpr int kNoRoomForEntry = 6000;  // the window is lower than one entry
inline constexpr int kNoIndex = 6001;         // the file set has no index

// Reported codes. Below 10000 they are fatal; the others are warnings.
inline constexpr int kFatalFileError = 6002;
inline constexpr int kNoRecordsInRange = 6003;
inline constexpr int kSelectedRecordGone = 26004;
inline constexpr int kSelectedRecordLocked = 26005;
inline constexpr int kFileLocked = 26006;

// '+': read the page again from the file set.
inline constexpr kit::Command kCmdReread = 119;

// Attempts of a store call that meets a lock-class status, and the wait between them.
inline constexpr int kRetryCount = 50;
inline constexpr uint32_t kRetryWaitMs = 30;

// Keys are at most this long; the high end of a range is padded to it with 0xFF.
inline constexpr std::size_t kMaxKeyLength = 30;
// A stored display line holds at most this many characters.
inline constexpr int kMaxLineLength = 255;

// The caller's record variable, as bytes.
template <class Record>
std::span<std::byte> RecordBytes(Record& record) {
  return std::as_writable_bytes(std::span<Record, 1>(&record, 1));
}

class RecordBrowser;

// What a row builder is asked for: line `line` (1..LinesPerEntry) of the entry whose
// record now lies in `record` (the caller's buffer; its contents mean nothing when
// `number` is -1, the record could not be read for lock reasons).
struct RowRequest {
  int line;
  std::span<std::byte> record;
  int32_t length;
  store::RecordNumber number;
  std::string_view key;
  RecordBrowser& browser;
};
// Writes the line into `row` (given empty); the browser keeps its first
// min(RowWidth, 255) characters.
using RowBuilder = std::function<void(const RowRequest& request, std::string& row)>;

struct BrowserSetup {
  kit::Columns columns{1, 1};  // the content area
  kit::Rows rows{1, 1};
  kit::ColorSet colors;
  uint16_t options = kit::kWindowDefaults;  // kSaveUnder is always added
  store::FileSet files = nullptr;           // not owned
  store::KeyNumber key = 1;
  std::span<std::byte> record;              // the caller's record buffer, not owned
  int rows_used = 0;        // 0 = the content height
  int lines_per_entry = 0;  // 0 = 1
  int row_width = 0;        // 0 = the content width
};

// Builds a browser; on failure gives none and the reason in `status` (a kit window
// status, kNoRoomForEntry, kNoIndex or kNoMemoryForPage).
std::unique_ptr<RecordBrowser> CreateBrowser(const BrowserSetup& setup, int& status);

namespace detail {
// Holds the browser's command processor so that it exists before the command window
// that is built over it.
struct BrowserCommandsHolder {
  kit::CommandProcessor browser_commands{kit::BrowserKeyMap()};
};
}  // namespace detail

class RecordBrowser : private detail::BrowserCommandsHolder, public kit::CommandWindow {
 public:
  ~RecordBrowser() override;

  void SetRowBuilder(RowBuilder builder) { row_builder_ = std::move(builder); }

  // The browser's command loop. Afterwards LastCommand() is kCmdSelect (the chosen
  // record is in the record buffer), kCmdQuit, or kCmdError (TakeError gives the code).
  void Run();
  void Process() override { Run(); }

  // Reads the current entry's record into `record`; false when there is no current
  // entry (length 0) or the read failed (StoreOk / StoreError say why). A lock-class
  // failure is retried.
  bool ReadSelected(std::span<std::byte> record, int32_t& length);
  // Reads record `number` as a row is built from it: length := the record length.
  bool ReadShownRecord(store::RecordNumber number, std::span<std::byte> record, int32_t& length);

  // Ignored while running, or for a key number outside 1..KeyCount.
  void SetBrowseIndex(store::KeyNumber key);
  // Shows only keys from `low` to every key beginning with `high`. Ignored while
  // running, or when high < low.
  void SetBrowseRange(std::string_view low, std::string_view high);
  // Makes (key, record) current, showing it from the file set; keys outside the range
  // are taken to its ends.
  void JumpToKey(std::string_view key, store::RecordNumber record);
  // Moves the shown columns by `delta` within 0..RowWidth - content width.
  void ShiftColumns(int delta);
  // Where the current entry lies in the index, 0..scale (for a scroll bar), and the
  // jump to the entry at about position / scale of the index. Both report through the
  // store's status.
  uint16_t CurrentPosition(uint16_t scale);
  void JumpToPosition(uint16_t position, uint16_t scale);

  // Redraws the contents, refilling the page first when it must.
  void RepaintAll();
  void DrawContents() override { RepaintAll(); }

  // State, for the screens and tests.
  int PageEntries() const { return page_entries_; }
  int LinesPerEntry() const { return lines_per_entry_; }
  int RowWidth() const { return row_width_; }
  int CurrentEntry() const { return current_entry_; }
  int HorizontalOffset() const { return horizontal_offset_; }
  int LastFilledEntry() const;
  const std::string& BrowseKey() const { return browse_key_; }
  store::RecordNumber BrowseRef() const { return browse_ref_; }
  const std::string& LowKey() const { return low_key_; }
  const std::string& HighKey() const { return high_key_; }
  store::KeyNumber KeyNumber() const { return key_number_; }
  bool Locked() const { return locked_; }
  bool Running() const { return running_; }
  // Line `line` of page entry `entry` as built (both from 1).
  const std::string& EntryLine(int entry, int line) const;
  store::RecordNumber EntryRecord(int entry) const;

 private:
  friend std::unique_ptr<RecordBrowser> CreateBrowser(const BrowserSetup& setup, int& status);

  struct Entry {
    std::string key;
    store::RecordNumber record = 0;  // 0: the slot is empty
    int32_t length = 0;
    std::vector<std::string> lines;
  };

  explicit RecordBrowser(const BrowserSetup& setup);
  bool AllocatePage();

  // Traversal within the range, each retried while the store meets a lock.
  void NextInRange(store::RecordNumber& ref, std::string& key);
  void PrevInRange(store::RecordNumber& ref, std::string& key);
  void LocateNear(store::RecordNumber& ref, std::string& key, int16_t direction);
  bool InRange(std::string_view key) const;

  // Runs a store call again, from the same entry, while it meets a lock.
  template <class Op>
  void Retried(store::RecordNumber& ref, std::string& key, Op op);

  void RefillPage(int target);
  // After RefillPage's first step found nothing at or after the current entry: the
  // entry before it. False when the refill has ended (and was reported).
  bool LocateBefore(store::RecordNumber& ref, std::string& key);
  void ReportLocateFailure();
  void ReportScrollStatus();
  void BuildEntryRows(int n, bool blank = false);
  void PaintEntry(int n, bool highlighted);
  void MoveBar(int n);
  void ScrollEntries(int n);
  void ScrollForward(int n);
  void ScrollBack(int n);
  // A scroll met the end of the range: make `entry` current and refill around it.
  void SettleAt(int entry);
  // Enter: true when the current entry's record was read into the record buffer.
  bool CheckSelection();
  // The page entry shown at a screen cell, 0 for none.
  int EntryAt(int screen_row, int screen_col) const;
  void Dispatch(const kit::CommandInput& in, bool& done);

  void PutEntry(int n, const std::string& key, store::RecordNumber ref);
  void EmptyEntry(Entry& e);
  void ShiftUp(int by);
  void ShiftDown(int by);
  void TakeCurrent();
  int ContentHeight() const { return Interior().Height(); }
  int ContentWidth() const { return Interior().Width(); }
  int MaxOffset() const;
  int PageStep() const { return page_entries_ == 1 ? 1 : page_entries_ - 1; }
  Entry& At(int n) { return page_[static_cast<std::size_t>(n - 1)]; }
  const Entry& At(int n) const { return page_[static_cast<std::size_t>(n - 1)]; }

  store::FileSet files_;
  std::span<std::byte> record_;
  std::vector<std::byte> spill_;  // a record longer than the caller's buffer lands here first
  store::KeyNumber key_number_ = 1;
  std::string low_key_;
  std::string high_key_;
  std::string browse_key_;
  store::RecordNumber browse_ref_ = 1;
  std::vector<Entry> page_;
  int page_entries_ = 0;
  int lines_per_entry_ = 1;
  int row_width_ = 0;
  int line_capacity_ = 0;
  int current_entry_ = 1;
  int horizontal_offset_ = 0;
  bool refresh_needed_ = true;
  bool repaint_needed_ = false;
  bool locked_ = false;
  bool running_ = false;
  kit::ColorPair normal_colors_;
  kit::ColorPair current_colors_;
  RowBuilder row_builder_;
  std::string row_scratch_;
  // Key buffers for the walks, kept so that stepping makes no new strings.
  std::string work_key_, retry_key_, jump_key_;
};

}  // namespace velmora::browser
