/*
 * Drives a record browser with a scripted console and a file set on disk, then checks the drawn
 * screen, the entry it holds as current and the errors it reports. A test usually fills the Names
 * index, has Build bind a browser to that file set and to buffer_, queues keys on console_ and
 * then lets Run play the queue. Callbacks queued with Then take their turn between the keys, so a
 * test can inspect the page or inject a fault while Run is still going. Page, highlight and
 * sideways offset carry over from one Run to the next on the same browser, and several tests build
 * their steps on that. The last test replaces fixed expectations with a small model of the page.
 */
#include "browser/browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kit/testing/headless.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "store/testing/store_fixture.h"

namespace velmora::browser {
namespace {

using kit::CtrlKey;
using kit::Key;
using kit::testing::HeadlessConsole;
using store::FileSet;
using store::RecordNumber;

// The list screens' colour set: text 9e/0f, current entry (pair 20) f1/70.
const kit::ColorSet kFormColors = kit::ColorSet::FromBytes(
    {0x9e, 0x0f, 0x9e, 0x0f, 0x9e, 0x0f, 0x9e, 0x70, 0x08, 0x0f, 0xcf, 0x70, 0x9f, 0x07, 0x9f, 0x07, 0x97, 0x07,
     0x9e, 0x07, 0xb0, 0x0f, 0x97, 0x07, 0x93, 0x07, 0x93, 0x0f, 0xb0, 0x70, 0xbe, 0x0f, 0xbf, 0x70, 0x9e, 0x0f,
     0xb1, 0x0f, 0x9e, 0x0f, 0xf1, 0x70, 0x97, 0x07, 0x9f, 0x0f, 0x9f, 0x0f, 0xbf, 0x70, 0x9f, 0x0f, 0x9f, 0x0f,
     0x9b, 0x70, 0x9e, 0x09, 0xbf, 0x70, 0xcf, 0x70});

#pragma pack(push, 1)
// Stored byte for byte, so the layout must stay packed: 4 bytes of link, then the name from offset
// 4. Name has no length field, and one of 36 characters fills it without a terminating zero, which
// is why readers bound their search for the end.
struct NameRecord {
  int32_t DeletedLink = 0;
  char Name[36] = {};
};
#pragma pack(pop)
// Several tests count on 40 bytes: the expected record length, the truncation of Names.DAT and the
// offset of the name inside a raw buffer.
static_assert(sizeof(NameRecord) == 40);

// Every row: the record's name in 10 columns, then a ruler, so that a shifted row shows
// by how much.
const std::string kRuler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij";

// One call of the error hook, kept so that a test can check afterwards what was reported and how
// often.
struct Report {
  int unit;
  int code;
  std::string message;
};

// Owns the file set, the record buffer and the browser that reads into it. A test that needs
// another row builder replaces the one Build installs, while the error hook stays in place.
class BrowserTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Make("Names", sizeof(NameRecord), {{20, 1}});
    files_ = Open("Names");
  }
  // The order matters: faults are cleared first so that closing does not run into an injected one,
  // and the browser goes before the file set it was built on.
  void TearDown() override {
    platform::ClearFaults();
    browser_.reset();
    if (files_ != nullptr) store::CloseFileSet(files_);
    StoreTest::TearDown();
  }

  // Stores the record first because the key entry needs the number that AddRecord puts into n. The
  // name is cut to 36 bytes in the record, but the key is passed uncut. Adding the same name twice
  // gives two entries with equal keys and different record numbers.
  RecordNumber Add(const std::string& name) {
    NameRecord r;
    std::memcpy(r.Name, name.data(), std::min(name.size(), sizeof r.Name));
    RecordNumber n = 0;
    store::AddRecord(files_, n, &r);
    EXPECT_TRUE(store::StoreOk) << store::StoreError;
    store::AddKey(files_, 1, n, name);
    EXPECT_TRUE(store::StoreOk) << store::StoreError;
    return n;
  }
  // N01, N02, ... added in reverse, so that index order is not record order.
  void AddNames(int count) {
    // With a count of 3 on an empty file, N03 becomes record 1 and N01 record 3, so a test that
    // mixes up the two orders fails.
    for (int i = count; i >= 1; --i) Add(Tag(i));
  }
  // Pads to two digits so that text order equals number order, N09 before N10. That holds up to
  // 99; N100 would sort before N11.
  static std::string Tag(int i) { return (i < 10 ? "N0" : "N") + std::to_string(i); }

  // A browser as the patient lists have it: content (10, 5)-(67, 20), 16 entries.
  RecordBrowser& Build(BrowserSetup setup = Patient()) {
    // Files and record always come from the fixture, whatever the caller's setup holds. Assigning
    // browser_ destroys the browser of an earlier Build, so a new one starts at its first page
    // again, while reports_ and rows_built_ keep their old contents.
    setup.files = files_;
    setup.record = RecordBytes(buffer_);
    int status = -1;
    browser_ = CreateBrowser(setup, status);
    EXPECT_EQ(status, kBuildOk);
    browser_->SetRowBuilder([this](const RowRequest& request, std::string& row) {
      // Counted before the early return, so a record that could not be read counts as well.
      ++rows_built_;
      // Number -1 marks an entry whose record could not be read; buffer_ then holds nothing that
      // belongs to this row, so the row is left as it came.
      if (request.number == -1) return;
      const std::string name(buffer_.Name, strnlen(buffer_.Name, sizeof buffer_.Name));
      // Padding the name to 10 columns puts the ruler's first letter in column 11 for each name of
      // up to 10 characters, so the text at a sideways offset can be worked out in advance.
      row = name + std::string(10 - std::min<size_t>(name.size(), 10), ' ') + kRuler;
      // Replaces the text for the second and later lines of an entry, so a test can tell which
      // line of the entry landed on which screen row.
      if (request.line > 1) row = "line " + std::to_string(request.line);
      std::memset(buffer_.Name, 'X', 3);  // the builder may change the record it is given
    });
    // The hook does the beeping itself, so in these tests a beep stands for one reported error and
    // the beep counts can be compared with reports_.
    browser_->SetErrorHook([this](int unit, int code, std::string_view message) {
      reports_.push_back(Report{unit, code, std::string(message)});
      kit::Beep();
    });
    return *browser_;
  }
  // Columns 10 to 67 make 58 columns of content for rows 70 wide, which leaves 12 columns to
  // scroll; rows 5 to 20 make 16 entries of one line.
  static BrowserSetup Patient() {
    BrowserSetup s;
    s.columns = {10, 67};
    s.rows = {5, 20};
    s.colors = kFormColors;
    s.row_width = 70;
    return s;
  }
  // Columns 5 to 75 make 71 columns for rows 80 wide, so the widest offset is 9; rows 5 to 15 make
  // a page of 11.
  static BrowserSetup Pharmacy() {
    BrowserSetup s = Patient();
    s.columns = {5, 75};
    s.rows = {5, 15};
    s.row_width = 80;
    return s;
  }

  // Adds Esc behind the given keys so that the browser leaves Run by itself. Whatever a test
  // queued on console_ earlier is played first, which is why many tests queue their keys one by
  // one and then call Run({}).
  kit::Command Run(std::initializer_list<Key> keys) {
    console_.Keys(keys).Keys({kit::kEsc});
    browser_->Run();
    return browser_->LastCommand();
  }

  // Content row `row` of the browser, from its first column.
  std::string RowText(int row, int count = 3) const {
    // Rows count from 1 while the area holds screen rows: with the content's top at 5, row 3 is
    // screen row 7.
    const kit::Rect& area = browser_->Interior();
    return console_.Text(area.top + row - 1, area.left, count);
  }
  // The rows drawn in the current-entry attribute.
  std::vector<int> HighlightedRows(uint8_t current_attr = 0xF1) const {
    std::vector<int> rows;
    const kit::Rect& area = browser_->Interior();
    for (int r = 1; r <= area.Height(); ++r)
      if (console_.AttrAt(area.top + r - 1, area.left) == current_attr) rows.push_back(r);
    return rows;
  }
  // A content row of blanks in `attr`.
  bool RowBlank(int row, uint8_t attr = 0x9E) const {
    // Checks text and attributes over the whole width, so leftover characters and a leftover
    // highlight both fail.
    const kit::Rect& area = browser_->Interior();
    return RowText(row, area.Width()) == std::string(static_cast<size_t>(area.Width()), ' ') &&
           console_.Attrs(area.top + row - 1, area.left, area.Width()) == Hex(attr, area.Width());
  }
  static std::string Hex(uint8_t attr, int count) { return kit::testing::HeadlessConsole::AttrRun(attr, count); }

  HeadlessConsole console_;
  FileSet files_ = nullptr;
  // The browser reads records into this buffer and the row builder takes the name from it, so
  // after a selection it holds the chosen record.
  NameRecord buffer_;
  std::unique_ptr<RecordBrowser> browser_;
  // Grows over the whole test, across several Builds; loops that check the size clear it at the
  // start of each case.
  std::vector<Report> reports_;
  int rows_built_ = 0;
};

TEST_F(BrowserTest, FewerEntriesThanRowsInColourAndMonochrome) {
  AddNames(3);
  // The attributes expected for ordinary rows and for the current one; the same moves are checked
  // in both screen modes.
  struct Case { bool mono; uint8_t normal, current; };
  for (const Case c : {Case{false, 0x9E, 0xF1}, Case{true, 0x0F, 0x70}}) {
    SCOPED_TRACE(c.mono ? "mono" : "colour");
    console_.SetMonochrome(c.mono);
    Build();
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    EXPECT_EQ(RowText(1, 14), "N01       abcd");
    EXPECT_EQ(RowText(2), "N02");
    EXPECT_EQ(RowText(3), "N03");
    // Screen row 5 is the first entry, and 58 columns from column 10 reach the last content
    // column, 67.
    EXPECT_EQ(console_.Attrs(5, 10, 58), Hex(c.current, 58));
    EXPECT_EQ(console_.Attrs(6, 10, 58), Hex(c.normal, 58));
    for (int r = 4; r <= 16; ++r) EXPECT_TRUE(RowBlank(r, c.normal)) << "row " << r;
    // Down on the last entry leaves it highlighted; so does any further Down.
    EXPECT_EQ(Run({kit::kDown, kit::kDown, kit::kDown, kit::kDown}), kit::kCmdQuit);
    // Four Downs on three entries: two reach the third entry on screen row 7, the other two have
    // nowhere to go.
    EXPECT_EQ(console_.Attrs(7, 10, 58), Hex(c.current, 58));
    EXPECT_EQ(console_.Attrs(5, 10, 58), Hex(c.normal, 58));
    EXPECT_EQ(RowText(3), "N03");
    EXPECT_EQ(browser_->BrowseKey(), "N03");
    browser_->Release();
  }
  // Moving past the last entry is not an error, so the hook was not called.
  EXPECT_EQ(console_.Beeps(), 0);
}

// What a page shows: the entry on the top row, and the highlighted row and its entry.
struct PageView {
  std::string top;
  int row;
  std::string current;
  bool operator==(const PageView&) const = default;
};
// Lets a failed comparison print the page in words instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const PageView& v) {
  return os << "{" << v.top << ", row " << v.row << ", " << v.current << "}";
}

TEST_F(BrowserTest, MovesThroughFortyEntriesSixteenAtATime) {
  AddNames(40);
  using K = std::vector<Key>;
  // Takes the highlight from row 1 exactly to the bottom row of 16, so that one more Down has to
  // scroll.
  const K down15(15, kit::kDown);
  auto keys = [](std::initializer_list<K> parts) {
    K all;
    for (const K& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case { const char* what; K keys; PageView want; };
  // The wanted views follow from two numbers. A page key moves the page by 15, one less than its
  // 16 rows, so N01 on top becomes N16 and a highlight on row 3 goes from N03 to N18. The last
  // full page starts at N25, since 40 - 16 + 1 = 25, so a second PgDn stops there instead of at
  // N31, and PgUp from there shows N10.
  const Case cases[] = {
      {"first show", {}, {"N01", 1, "N01"}},
      {"Down to the bottom row", down15, {"N01", 16, "N16"}},
      {"Down on the bottom row scrolls by one", keys({down15, {kit::kDown}}), {"N02", 16, "N17"}},
      {"Up on the top row scrolls back", keys({down15, {kit::kDown}, K(15, kit::kUp), {kit::kUp}}), {"N01", 1, "N01"}},
      {"PgDn moves the page, the highlight keeps its row", {kit::kDown, kit::kDown, kit::kPgDn}, {"N16", 3, "N18"}},
      {"PgDn near the end moves as far as there is", {kit::kPgDn, kit::kPgDn}, {"N25", 1, "N25"}},
      {"PgDn on the last page goes to the last entry", {kit::kPgDn, kit::kPgDn, kit::kPgDn}, {"N25", 16, "N40"}},
      {"PgUp on the first page goes to the first entry", {kit::kDown, kit::kDown, kit::kPgUp}, {"N01", 1, "N01"}},
      {"PgUp elsewhere moves the page", {kit::kCtrlPgDn, kit::kPgUp}, {"N10", 16, "N25"}},
      {"Ctrl-PgDn: the last entry on the bottom row", {kit::kCtrlPgDn}, {"N25", 16, "N40"}},
      {"Ctrl-PgUp: the first entry on the top row", {kit::kPgDn, kit::kDown, kit::kCtrlPgUp}, {"N01", 1, "N01"}},
      {"Down at the end stays", {kit::kCtrlPgDn, kit::kDown}, {"N25", 16, "N40"}},
      {"Up from the end", {kit::kCtrlPgDn, kit::kUp}, {"N25", 15, "N39"}},
      // The other keys of each command.
      {"Ctrl-X, Ctrl-Z", {CtrlKey('X'), CtrlKey('Z')}, {"N01", 3, "N03"}},
      {"Ctrl-E, Ctrl-W", {kit::kDown, kit::kDown, CtrlKey('E'), CtrlKey('W')}, {"N01", 1, "N01"}},
      {"Ctrl-C", {CtrlKey('C')}, {"N16", 1, "N16"}},
      {"Ctrl-R", {CtrlKey('C'), CtrlKey('C'), CtrlKey('R')}, {"N10", 1, "N10"}},
      {"Ctrl-Q Ctrl-C", {CtrlKey('Q'), CtrlKey('C')}, {"N25", 16, "N40"}},
      {"Ctrl-Q Ctrl-R", {kit::kCtrlPgDn, CtrlKey('Q'), CtrlKey('R')}, {"N01", 1, "N01"}},
      {"F1 and typed characters do nothing", {kit::kF1, kit::CharKey('x'), kit::kDown}, {"N01", 2, "N02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new browser for each case, so that every key sequence starts at N01 on row 1.
    Build();
    for (Key k : c.keys) console_.Keys({k});
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    const std::vector<int> rows = HighlightedRows();
    // Stops here unless exactly one row is highlighted, because the next line reads rows[0].
    ASSERT_EQ(rows.size(), 1u) << console_.Dump();
    EXPECT_EQ((PageView{RowText(1), rows[0], RowText(rows[0])}), c.want) << console_.Dump();
    EXPECT_EQ(browser_->BrowseKey(), c.want.current);
    // Entry and screen row are the same number only because an entry takes one line here.
    EXPECT_EQ(browser_->CurrentEntry(), c.want.row);
    browser_->Release();
  }
  EXPECT_EQ(console_.Beeps(), 0);
  EXPECT_TRUE(reports_.empty());
}

// The one entry is first and last at once, so no command has anywhere to move. Each key is pressed
// twice to show that the second press finds the state unchanged.
TEST_F(BrowserTest, SingleEntryStaysHighlighted) {
  Add("ONLY");
  for (Key k : {kit::kUp, kit::kDown, kit::kPgUp, kit::kPgDn, kit::kCtrlPgUp, kit::kCtrlPgDn}) {
    SCOPED_TRACE(k);
    Build();
    EXPECT_EQ(Run({k, k}), kit::kCmdQuit);
    EXPECT_EQ(RowText(1, 4), "ONLY");
    EXPECT_EQ(HighlightedRows(), std::vector<int>{1});
    for (int r = 2; r <= 16; ++r) EXPECT_TRUE(RowBlank(r)) << "row " << r;
    browser_->Release();
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(BrowserTest, EmptyIndexEndsTheFirstRunAfterOneBeep) {
  Build();
  // This key has to stay in the queue: it would be consumed if the browser waited for input before
  // giving up on the empty index.
  console_.Keys({kit::kDown});
  browser_->Run();
  EXPECT_EQ(browser_->LastCommand(), kit::kCmdError);
  EXPECT_EQ(console_.Beeps(), 1);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].unit, 99);
  EXPECT_EQ(reports_[0].code, 6003);
  EXPECT_EQ(reports_[0].message, "No records found in requested range");
  EXPECT_EQ(browser_->TakeError(), 6003);
  EXPECT_FALSE(console_.ScriptDone());  // no key was read
}

// The widest offset is the row width less the content width, and 0 when the row fits. A row width
// of 0 counts as the width of the window, so it leaves nothing to scroll.
TEST_F(BrowserTest, WideRowsScrollSidewaysUpToTheirEnd) {
  AddNames(2);
  struct Case { const char* what; BrowserSetup setup; int widest; };
  BrowserSetup fits = Patient();
  fits.row_width = 0;
  BrowserSetup narrow = Patient();
  narrow.row_width = 40;
  const Case cases[] = {
      {"patient lists: 70 in 58", Patient(), 12},
      {"pharmacy lists: 80 in 71", Pharmacy(), 9},
      {"rows as wide as the window", fits, 0},
      {"rows narrower than the window", narrow, 0},
  };
  // The first visible character at an offset: the row is the name in 10 columns, then the ruler.
  auto first_char = [](int row, int offset) { return (Tag(row) + "       " + kRuler).substr(static_cast<size_t>(offset), 1); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.setup);
    // The steps are played in a single Run, each from the offset the one before left. For a widest
    // offset of 12 they give 1, 12, 11, 0, 0, 12, 0, 12, 11, 12: twenty Rights stop at 12 and Left
    // at 0 stays there. The min and max let the same list serve rows that cannot scroll, where
    // each offset is 0.
    const std::vector<std::pair<std::vector<Key>, int>> steps = {
        {{kit::kRight}, std::min(1, c.widest)},
        {std::vector<Key>(20, kit::kRight), c.widest},
        {{kit::kLeft}, std::max(0, c.widest - 1)},
        {{kit::kHome}, 0},
        {{kit::kLeft}, 0},
        {{kit::kEnd}, c.widest},
        {{CtrlKey('Q'), CtrlKey('S')}, 0},
        {{CtrlKey('Q'), CtrlKey('D')}, c.widest},
        {{CtrlKey('S')}, std::max(0, c.widest - 1)},
        {{CtrlKey('D')}, c.widest},
    };
    for (const auto& [keys, offset] : steps) {
      for (Key k : keys) console_.Keys({k});
      // The callback runs later, inside Run, when this loop has moved on, so it needs its own copy
      // of the offset.
      console_.Then([&, offset = offset] {
        EXPECT_EQ(browser_->HorizontalOffset(), offset);
        EXPECT_EQ(RowText(1, 1), first_char(1, offset)) << "offset " << offset;
        EXPECT_EQ(RowText(2, 1), first_char(2, offset)) << "offset " << offset;
        // The highlight stays on its entry and spans the content width.
        EXPECT_EQ(HighlightedRows(), std::vector<int>{1});
        EXPECT_EQ(console_.AttrAt(5, browser_->Interior().right), 0xF1);
      });
    }
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    // The last shown column is the row's last character.
    if (c.widest > 0) {
      // The name takes 10 columns, so column 70 of the row, counted from 1, is the ruler's
      // character at index 59, or 70 - 11. The last step left the view at its widest offset, which
      // puts that column at the right edge.
      EXPECT_EQ(RowText(1, browser_->Interior().Width()).back(), kRuler[static_cast<size_t>(c.setup.row_width - 11)]);
    }
    browser_->Release();
  }
}

// Index order is JONES, SMITH (record 1), SMITH (record 3): equal keys follow the record number.
// The two SMITH rows look the same, so the record reference is what tells them apart.
TEST_F(BrowserTest, EnterReadsTheChosenRecordAfresh) {
  const RecordNumber smith1 = Add("SMITH");
  Add("JONES");
  const RecordNumber smith3 = Add("SMITH");
  Build();
  EXPECT_EQ(Run({kit::kDown}), kit::kCmdQuit);
  EXPECT_EQ(browser_->BrowseRef(), smith1);
  // Runs the browser directly, without the closing Esc, because Enter itself ends Run; the first
  // Down continues from the entry the previous Run left current.
  console_.Keys({kit::kDown, kit::kEnter});
  browser_->Run();
  EXPECT_EQ(browser_->LastCommand(), kit::kCmdSelect);
  EXPECT_EQ(browser_->BrowseRef(), smith3);
  // Not the builder's scribbles: the record as stored.
  EXPECT_STREQ(buffer_.Name, "SMITH");
  // The highlight is still shown on the chosen entry.
  EXPECT_EQ(HighlightedRows(), std::vector<int>{3});
  EXPECT_TRUE(reports_.empty());
}

// A browser that has not run yet refers to record 1. That is B, the first one added, although A
// comes first in the index; no page has been read that could have changed the reference.
TEST_F(BrowserTest, ReadSelectedBeforeTheFirstRunReadsRecordOne) {
  Add("B");
  Add("A");
  Build();
  int32_t length = 0;
  NameRecord other;
  EXPECT_TRUE(browser_->ReadSelected(RecordBytes(other), length));
  EXPECT_EQ(length, 40);
  EXPECT_STREQ(other.Name, "B");
}

// An index entry whose record lies beyond the data file: building its row fails, which
// is fatal wherever it happens.
TEST_F(BrowserTest, UnreadableRecordWhileFillingOrScrollingIsFatal) {
  // N05X sorts right after N05 and so lands on the first page. N20X appears once PgDn has moved
  // the page to start at N16, and N29X lies on the last page.
  AddNames(30);
  struct Case { const char* what; const char* key; std::vector<Key> keys; };
  const Case cases[] = {
      {"on the first page", "N05X", {}},
      {"met by scrolling", "N20X", {kit::kPgDn}},
      {"met by a jump", "N29X", {kit::kCtrlPgDn}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store::AddKey(files_, 1, 999, c.key);
    ASSERT_TRUE(store::StoreOk);
    reports_.clear();
    Build();
    for (Key k : c.keys) console_.Keys({k});
    // No Esc is queued in this loop. If the browser asked for another key after the failure, it
    // would read beyond the script and this count would change.
    const int past_end = console_.ReadsPastEnd();
    browser_->Run();
    EXPECT_EQ(browser_->LastCommand(), kit::kCmdError);
    EXPECT_EQ(console_.ReadsPastEnd(), past_end);  // Run ended at the failure
    EXPECT_EQ(browser_->TakeError(), 6002);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].message, "Fatal error accessing data or index file");
    browser_->Release();
    // Takes the bad entry out again, so that the next case meets its own and not this one.
    store::DeleteKey(files_, 1, 999, c.key);
  }
}

TEST_F(BrowserTest, PositionsForAScrollBar) {
  AddNames(10);  // one leaf page: positions are exact
  Build();
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  // The second argument is the length of the scale. Position 50 of 100 lands on the fifth of ten
  // entries but reads back as 45, so the two calls are not exact inverses. All ten entries fit on
  // the page, so N05 is also row 5.
  browser_->JumpToPosition(50, 100);
  EXPECT_EQ(browser_->BrowseKey(), "N05");
  EXPECT_EQ(HighlightedRows(), std::vector<int>{5});
  EXPECT_EQ(browser_->CurrentPosition(100), 45);
  browser_->JumpToPosition(0, 100);  // before the first entry: the first
  EXPECT_EQ(browser_->BrowseKey(), "N01");
  browser_->JumpToPosition(101, 100);  // refused: nothing moves
  EXPECT_EQ(store::StoreError, store::kBadFraction);
  EXPECT_EQ(browser_->BrowseKey(), "N01");
}

// A file set whose records are longer than the screen's buffer fills only the buffer.
TEST_F(BrowserTest, RecordsLongerThanTheBufferAreCutToIt) {
  Add("LONGNAME");
  // Half the record's size, with a filled guard right behind it, so that a read of the full 40
  // bytes would overwrite bytes the test can check.
  struct Guarded {
    char head[20];
    char guard[20];
  } area;
  std::memset(&area, 0x55, sizeof area);
  BrowserSetup setup = Patient();
  setup.files = files_;
  // The span covers the 20 bytes of head alone; its size is all the browser learns about the
  // buffer. Build is not used here because it would bind buffer_ instead.
  setup.record = std::as_writable_bytes(std::span<char>(area.head, sizeof area.head));
  int status = -1;
  browser_ = CreateBrowser(setup, status);
  ASSERT_EQ(status, kBuildOk);
  std::string seen;
  browser_->SetRowBuilder([&](const RowRequest& request, std::string& row) {
    EXPECT_EQ(request.record.size(), 20u);
    // The request tells the two sizes apart: the record view has the 20 bytes that fit, while
    // length still gives the 40 bytes stored.
    EXPECT_EQ(request.length, 40);
    // Skips the 4 bytes of the link. The name's 8 characters end at byte 12 and so lie within the
    // part that was read.
    row = seen = std::string(area.head + 4, 8);
  });
  console_.Keys({kit::kEnter});
  browser_->Run();
  EXPECT_EQ(browser_->LastCommand(), kit::kCmdSelect);
  EXPECT_EQ(seen, "LONGNAME");
  EXPECT_EQ(std::string(area.guard, sizeof area.guard), std::string(20, '\x55'));
}

// The record of the current entry goes away between building the page and Enter.
TEST_F(BrowserTest, EnterOnAnUnreadableRecordWarnsAndReadsThePageAgain) {
  Add("A");
  Add("B");
  const RecordNumber c = Add("C");
  struct Case { const char* what; std::function<void()> break_record; std::function<void()> mend; int code; std::string message; };
  // The order of the cases counts: the first removes C for good and its mend does nothing, so in
  // the second the last entry is B.
  const Case cases[] = {
      {"the record is gone from the file and the index",
       [&] {
         store::DeleteKey(files_, 1, c, "C");
         ASSERT_TRUE(store::StoreOk);
         // Leaves slots 0 to 2 of 40 bytes each; C is record 3 and falls off the end.
         ASSERT_EQ(truncate("Names.DAT", 3 * 40), 0);
       },
       [] {}, 26004, "Selected record no longer exists"},
      {"the drive does not answer",
       [] {
         platform::FaultPlan lost;
         lost.medium_lost = true;
         platform::SetFaultPlan(lost);
       },
       [] { platform::ClearFaults(); }, 26005, "Lock error while reading selected record"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    reports_.clear();
    const int beeps = console_.Beeps();
    Build();
    uint64_t enter_ms = 0;
    // The fault is set after the page has been built and the highlight is on the last entry, so it
    // is Enter's own read that meets it. The clock is taken just before Enter to time the lock
    // attempts alone.
    console_.Keys({kit::kCtrlPgDn}).Then(t.break_record).Then([&] { enter_ms = platform::MonotonicMs(); });
    console_.Keys({kit::kEnter}).Then([&] {
      // Still open; a lock is tried for 50 attempts, 30 ms apart.
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0].unit, 99);
      EXPECT_EQ(reports_[0].code, t.code);
      EXPECT_EQ(reports_[0].message, t.message);
      if (t.code == 26005) {
        // Fifty attempts have 49 pauses between them, so at least 49 * 30 = 1470 ms must have
        // passed.
        EXPECT_GE(platform::MonotonicMs() - enter_ms, 49u * 30u);
      }
      EXPECT_TRUE(browser_->Running());
      t.mend();
    });
    // The failed Enter leaves the browser open. '+' has the page read again, now that the fault is
    // mended, and the second Enter then selects.
    console_.Keys({kit::CharKey('+'), kit::kEnter});
    browser_->Run();
    EXPECT_EQ(browser_->LastCommand(), kit::kCmdSelect);
    // Compared with the count at the start of the case, because the console counts beeps over the
    // whole test.
    EXPECT_EQ(console_.Beeps() - beeps, 1);
    EXPECT_EQ(reports_.size(), 1u);
    browser_->Release();
  }
  // After the first case the page was read again without C: its predecessor is chosen.
  EXPECT_STREQ(buffer_.Name, "B");
}

TEST_F(BrowserTest, LockedIndexShowsOneBlankEntryAndRetriesOnEveryKey) {
  AddNames(3);
  // Opened again, the index pages are no longer in memory: the first walk reads the disk.
  store::CloseFileSet(files_);
  files_ = Open("Names");
  platform::FaultPlan lost;
  lost.medium_lost = true;
  // Set after the file set was opened, so that the first thing to meet the fault is the browser's
  // walk through the index.
  platform::SetFaultPlan(lost);
  Build();
  console_.Then([&] {
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].code, 26006);
    EXPECT_EQ(reports_[0].message, "File is locked");
    EXPECT_TRUE(browser_->Locked());
    EXPECT_EQ(HighlightedRows(), std::vector<int>{1});
    EXPECT_TRUE(RowBlank(1, 0xF1));
    for (int r = 2; r <= 16; ++r) EXPECT_TRUE(RowBlank(r));
  });
  // Moving waits; sideways scrolling works; each key retries (and the shift's own
  // repaint once more).
  console_.Keys({kit::kDown, kit::kPgDn, kit::kEnter, kit::kRight}).Then([&] {
    // One report from the first show, one for each of the four keys, and one more for the repaint
    // after Right.
    EXPECT_EQ(reports_.size(), 6u);
    EXPECT_EQ(browser_->HorizontalOffset(), 1);
    EXPECT_EQ(browser_->CurrentEntry(), 1);
    platform::ClearFaults();
  });
  // The retry on this key succeeds, and the key then also does its work: the page fills and the
  // highlight moves to the second entry.
  console_.Keys({kit::kDown});
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  EXPECT_FALSE(browser_->Locked());
  EXPECT_EQ(reports_.size(), 6u);
  // The offset of 1 set while the index was locked still applies, so the N of N01 is off the left
  // edge.
  EXPECT_EQ(RowText(1, 3), "01 ");
  EXPECT_EQ(HighlightedRows(), std::vector<int>{2});
}

TEST_F(BrowserTest, LockedRecordsAreBuiltBlankAndTheBrowserGoesOn) {
  AddNames(3);
  Build();
  // The first Run brings the index pages into memory. With the drive lost afterwards, the walk
  // through the index still works and only the records cannot be read.
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  platform::FaultPlan lost;
  lost.medium_lost = true;
  platform::SetFaultPlan(lost);
  std::vector<RecordNumber> numbers;
  browser_->SetRowBuilder([&](const RowRequest& request, std::string& row) {
    numbers.push_back(request.number);
    row = "blank";
  });
  // '+' rebuilds the three rows and Down builds none, so the builder is called exactly three
  // times.
  EXPECT_EQ(Run({kit::CharKey('+'), kit::kDown}), kit::kCmdQuit);
  EXPECT_EQ(numbers, (std::vector<RecordNumber>{-1, -1, -1}));
  EXPECT_EQ(RowText(3, 5), "blank");
  // AddNames stores in reverse, so the third entry, N03, is record 1.
  EXPECT_EQ(browser_->EntryRecord(3), 1);  // the entry keeps its place in the index
  EXPECT_EQ(HighlightedRows(), std::vector<int>{2});
  EXPECT_TRUE(reports_.empty());
}

// The upper bound takes in each key that begins with it: B to C shows B1, B2, C1, C2 and CZ, but
// not D1.
TEST_F(BrowserTest, KeyRangeLimitsTheEntriesShown) {
  for (const char* name : {"A1", "B1", "B2", "C1", "C2", "CZ", "D1"}) Add(name);
  Build();
  browser_->SetBrowseRange("C", "B");  // high below low: ignored
  EXPECT_EQ(browser_->HighKey(), std::string(30, '\xFF'));
  browser_->SetBrowseRange("B", "C");
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  EXPECT_EQ(RowText(1, 2) + RowText(5, 2), "B1CZ");
  EXPECT_TRUE(RowBlank(6));
  struct Case { std::vector<Key> keys; int row; const char* current; };
  // The cases run on one browser, each from where the last one ended. The five entries fit on one
  // page, so PgDn from the first goes straight to the fifth, and the Up that follows lands on the
  // fourth. Neither end of the range lets the highlight out.
  const Case cases[] = {
      {{kit::kCtrlPgDn}, 5, "CZ"},
      {{kit::kCtrlPgUp}, 1, "B1"},
      {{kit::kPgDn}, 5, "CZ"},
      {{kit::kUp}, 4, "C2"},
      {{kit::kCtrlPgUp, kit::kUp}, 1, "B1"},
      {{kit::kCtrlPgDn, kit::kDown, kit::kDown}, 5, "CZ"},
  };
  for (const Case& c : cases) {
    for (Key k : c.keys) console_.Keys({k});
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    EXPECT_EQ(HighlightedRows(), std::vector<int>{c.row});
    EXPECT_EQ(browser_->BrowseKey(), c.current);
    EXPECT_EQ(RowText(1, 2), "B1");
  }
  // A new range takes effect at the next Run, even on a browser that has already shown a page, and
  // an empty one ends that Run just as an empty index does.
  browser_->SetBrowseRange("X", "Y");
  EXPECT_EQ(Run({}), kit::kCmdError);
  EXPECT_EQ(browser_->TakeError(), 6003);
}

TEST_F(BrowserTest, ConstructionStatuses) {
  Make("Plain", 40, {});
  FileSet plain = Open("Plain");
  struct Case { const char* what; BrowserSetup setup; FileSet files; int status; };
  // Two rows cannot hold an entry of three lines, so the page would have no entry at all. The next
  // setup has rows enough in its window, but rows_used cuts them to one for an entry of two lines.
  BrowserSetup low = Patient();
  low.rows = {5, 6};
  low.lines_per_entry = 3;
  BrowserSetup few_rows = Patient();
  few_rows.rows_used = 1;
  few_rows.lines_per_entry = 2;
  BrowserSetup off_screen = Patient();
  // The content itself starts in column 1, so the frame around it would need the column before the
  // first.
  off_screen.columns = {1, 80};
  const Case cases[] = {
      {"fits", Patient(), files_, kBuildOk},
      {"lower than one entry", low, files_, 6000},
      {"fewer rows than one entry", few_rows, files_, 6000},
      {"no index", Patient(), plain, 6001},
      {"no file set", Patient(), nullptr, 6001},
      {"frame off the screen", off_screen, files_, kit::kStatusBadCoordinates},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrowserSetup setup = c.setup;
    setup.files = c.files;
    setup.record = RecordBytes(buffer_);
    int status = -1;
    // Local to the loop, so that the browser built in a case is gone before the next case and
    // before the plain file set is closed.
    auto browser = CreateBrowser(setup, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(browser != nullptr, c.status == kBuildOk);
  }
  // TearDown closes files_ only, so this second file set has to be closed here.
  store::CloseFileSet(plain);

  // What a zero means, and a key number the file set does not have.
  BrowserSetup defaults = Patient();
  defaults.row_width = 0;
  // Names has a single index, so key number 7 falls back to 1 instead of failing the construction.
  defaults.key = 7;
  RecordBrowser& b = Build(defaults);
  EXPECT_EQ(b.PageEntries(), 16);
  EXPECT_EQ(b.LinesPerEntry(), 1);
  EXPECT_EQ(b.RowWidth(), 58);
  EXPECT_EQ(b.KeyNumber(), 1);
  EXPECT_EQ(b.CurrentEntry(), 1);
  EXPECT_EQ(b.BrowseRef(), 1);
  EXPECT_EQ(b.LowKey(), "");
  EXPECT_EQ(b.HighKey(), std::string(30, '\xFF'));
  EXPECT_EQ(b.Unit(), 99);
  EXPECT_TRUE(b.Options() & kit::kSaveUnder);
}

// Sixteen rows hold 8 entries of two lines, and entry 2 covers rows 3 and 4. PgDn moves by 7
// entries, one less than the page, so N08 comes to the top and the highlight, still on entry 2,
// shows N09.
TEST_F(BrowserTest, EntriesOfTwoLines) {
  AddNames(20);
  BrowserSetup two = Patient();
  two.lines_per_entry = 2;
  Build(two);
  EXPECT_EQ(browser_->PageEntries(), 8);
  EXPECT_EQ(Run({kit::kDown}), kit::kCmdQuit);
  EXPECT_EQ(RowText(1) + RowText(2, 6) + RowText(3), "N01line 2N02");
  EXPECT_EQ(HighlightedRows(), (std::vector<int>{3, 4}));
  EXPECT_EQ(Run({kit::kPgDn}), kit::kCmdQuit);
  EXPECT_EQ(RowText(1) + RowText(3), "N08N09");
  EXPECT_EQ(HighlightedRows(), (std::vector<int>{3, 4}));
}

// Moving within the page and sideways draws from the page; a step reads one record.
TEST_F(BrowserTest, RecordsAreReadOnlyAsTheyEnterThePage) {
  AddNames(40);
  Build();
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  EXPECT_EQ(rows_built_, 16);
  struct Case { std::vector<Key> keys; int built; };
  // The cases follow one another on the same browser. Fifteen Downs reach the bottom row without a
  // read, and four more bring in N17 to N20 one at a time. PgDn then starts the page at N20, whose
  // row is kept, so 15 rows are built; '+' builds all 16.
  const Case cases[] = {
      {std::vector<Key>(15, kit::kDown), 0},
      {{kit::kRight, kit::kEnd, kit::kHome, kit::kUp, kit::kDown}, 0},
      {{kit::kDown}, 1},
      {{kit::kDown, kit::kDown, kit::kDown}, 3},
      {{kit::kPgDn}, 15},
      {{kit::CharKey('+')}, 16},
  };
  for (const Case& c : cases) {
    rows_built_ = 0;
    for (Key k : c.keys) console_.Keys({k});
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    EXPECT_EQ(rows_built_, c.built);
  }
}

TEST_F(BrowserTest, RereadShowsWhatTheFileNowHolds) {
  const RecordNumber n = Add("A");
  Build();
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  NameRecord changed;
  std::strcpy(changed.Name, "A CHANGED");
  // Changes the file behind the browser's back; the key stays A, so just the row's text can
  // differ.
  store::PutRecord(files_, n, &changed);
  ASSERT_TRUE(store::StoreOk);
  // A key without a command does not make the browser read again, so the row still shows the old
  // name.
  EXPECT_EQ(Run({kit::CharKey('x')}), kit::kCmdQuit);
  EXPECT_EQ(RowText(1, 10), "A         ");
  EXPECT_EQ(Run({kit::CharKey('+')}), kit::kCmdQuit);
  EXPECT_EQ(RowText(1, 10), "A CHANGED ");
}

TEST_F(BrowserTest, ClicksSelectOnlyWhenTheScreenSwitchedTheMouseOn) {
  AddNames(5);
  Build();
  // Screen row 7 is the third content row, N03. The console has a mouse now, but the browser's own
  // switch is still off, so the click passes without effect and Esc ends Run.
  console_.SetMouse(true);
  console_.Click(7, 20);
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  EXPECT_EQ(browser_->CurrentEntry(), 1);
  browser_->Commands().EnableMouse(true);
  // The three clicks come before the good one in the same queue: if one of them were accepted, Run
  // would end with another entry or another command.
  console_.Click(7, 20, 3).Click(22, 20).Click(7, 5);  // right button, below and beside the rows
  console_.Click(7, 20);
  browser_->Run();
  EXPECT_EQ(browser_->LastCommand(), kit::kCmdSelect);
  EXPECT_STREQ(buffer_.Name, "N03");
  EXPECT_EQ(HighlightedRows(), std::vector<int>{3});
}

// A row builder that updates the index loses the walk's position; the walk finds it
// again from the entry it last received, so the page still fills.
TEST_F(BrowserTest, RunAllowsRefindingAndPutsTheSettingBack) {
  AddNames(20);
  // Starts with the setting off, so that the test can see it switched on during the walk and off
  // again afterwards.
  store::SetKeyRefind(files_, 1, false);
  Build();
  EXPECT_EQ(Run({}), kit::kCmdQuit);
  bool added = false;
  browser_->SetRowBuilder([&](const RowRequest& request, std::string& row) {
    row = request.key;
    // Done once, from within the first row built, so the index changes in the middle of the walk.
    // ZZ sorts behind N20 and leaves the first page's sixteen entries as they are.
    if (!added) store::AddKey(files_, 1, 1, "ZZ");
    added = true;
    bool refind = false;
    store::GetKeyRefind(files_, 1, refind);
    EXPECT_TRUE(refind);
  });
  EXPECT_EQ(Run({kit::CharKey('+')}), kit::kCmdQuit);
  EXPECT_EQ(RowText(16), "N16");
  // Starts from the opposite of the expected value, so a call that left it untouched would fail
  // the test.
  bool after = true;
  store::GetKeyRefind(files_, 1, after);
  EXPECT_FALSE(after);
  EXPECT_TRUE(reports_.empty());
}

// Random walks over random indexes, ranges and window heights, checked after every key
// against the sorted list of the entries in range: the page is always a run of that
// list from its first slot on, as full as the list allows, and the highlight lands
// where each command says.
TEST_F(BrowserTest, RandomWalksAgreeWithTheSortedEntries) {
  // The fixed seed gives the same walks on each run, so a failure can be repeated; adding a call
  // to pick anywhere shifts all the choices after it.
  std::mt19937 random(11);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names = {"A", "AB", "B", "BA", "BB", "C", "CA", "D"};
  std::vector<std::pair<std::string, RecordNumber>> all;
  const int walks = 40;
  for (int walk = 0; walk < walks; ++walk) {
    // Each walk adds a few entries to the same index.
    for (int i = pick(6); i > 0; --i) {
      const std::string& name = names[static_cast<size_t>(pick(static_cast<int>(names.size())))];
      all.emplace_back(name, Add(name));
    }
    // Pairs sort by key and then by record number, which is the order of the index for equal keys.
    std::sort(all.begin(), all.end());
    BrowserSetup setup = Patient();
    setup.rows = {5, 5 + pick(6)};
    setup.lines_per_entry = 1 + pick(2);
    // A window of one row cannot hold an entry of two lines and construction would fail, so that
    // combination falls back to one line.
    if (setup.rows.last - setup.rows.first + 1 < setup.lines_per_entry) setup.lines_per_entry = 1;
    Build(setup);
    browser_->SetRowBuilder([](const RowRequest& request, std::string& row) {
      row = std::string(request.key) + "/" + std::to_string(request.number);
    });
    std::string low, high;
    if (pick(2) == 0) {
      // The low bound comes from the first four names and the high bound from the last four, so
      // the range is never reversed, which the browser would ignore.
      low = names[static_cast<size_t>(pick(4))];
      high = names[static_cast<size_t>(4 + pick(4))];
      browser_->SetBrowseRange(low, high);
    }
    std::vector<std::pair<std::string, RecordNumber>> shown;
    // Applies the browser's rule for the upper bound: a key is compared only as far as the bound
    // is long, so a high of C admits CA.
    for (const auto& e : all)
      if (e.first >= low && (high.empty() || e.first.compare(0, high.size(), high) <= 0)) shown.push_back(e);
    const int count = static_cast<int>(shown.size());
    const int page = browser_->PageEntries();
    // A page move keeps one entry in view, but with a page of one entry that would be a step of 0,
    // so it moves by 1.
    const int step = page == 1 ? 1 : page - 1;
    SCOPED_TRACE("walk " + std::to_string(walk) + ": " + std::to_string(count) + " entries, page of " +
                 std::to_string(page));
    if (count == 0) {
      EXPECT_EQ(Run({}), kit::kCmdError);
      EXPECT_EQ(browser_->TakeError(), 6003);
      browser_->Release();
      continue;
    }
    int top = 0, slot = 1;  // the model: index of the top entry, and the highlighted slot
    // Compares the browser with the model at one moment of the run. Slots past the end of the list
    // must hold record 0, and for slot 2 of two-line entries the highlight must cover rows 3 and
    // 4.
    auto check = [&](const std::string& after, int want_top, int want_slot) {
      SCOPED_TRACE("after " + after);
      ASSERT_EQ(browser_->LastFilledEntry(), std::min(page, count));
      for (int n = 1; n <= page; ++n) {
        const int i = want_top + n - 1;
        if (i < count) {
          EXPECT_EQ(browser_->EntryRecord(n), shown[static_cast<size_t>(i)].second) << "slot " << n;
          EXPECT_EQ(browser_->EntryLine(n, 1), shown[static_cast<size_t>(i)].first + "/" +
                                                   std::to_string(shown[static_cast<size_t>(i)].second));
        } else {
          EXPECT_EQ(browser_->EntryRecord(n), 0) << "slot " << n;
        }
      }
      EXPECT_EQ(browser_->CurrentEntry(), want_slot);
      const auto& current = shown[static_cast<size_t>(want_top + want_slot - 1)];
      EXPECT_EQ(browser_->BrowseKey(), current.first);
      EXPECT_EQ(browser_->BrowseRef(), current.second);
      std::vector<int> rows;
      for (int line = 1; line <= browser_->LinesPerEntry(); ++line)
        rows.push_back((want_slot - 1) * browser_->LinesPerEntry() + line);
      EXPECT_EQ(HighlightedRows(), rows);
    };
    console_.Then([&] { check("the first show", 0, 1); });
    // Stays the same for the whole walk, since no entries are added while the browser runs.
    const int filled = std::min(page, count);
    for (int k = 0; k < 60; ++k) {
      const Key keys[] = {kit::kUp, kit::kDown, kit::kPgUp, kit::kPgDn, kit::kCtrlPgUp, kit::kCtrlPgDn,
                          kit::CharKey('+'), kit::kRight};
      // The model works out all 60 keys before the browser has read the first one; the real moves
      // happen in the Run below the loop.
      const Key key = keys[pick(8)];
      // What the key must do, in the model.
      const int bottom = top + filled - 1;
      switch (key) {
        case kit::kUp:
          if (slot > 1) --slot;
          else if (top > 0) --top;
          break;
        case kit::kDown:
          if (slot < filled) ++slot;
          else if (bottom < count - 1) ++top;
          break;
        case kit::kPgDn:
          // With 10 entries and a page of 4 the top goes 0, 3, 6. The entry at index 9 is then on
          // the page, so the next PgDn moves the highlight to slot 4 instead.
          if (bottom < count - 1) top += std::min(step, count - 1 - bottom);
          else slot = filled;
          break;
        case kit::kPgUp:
          if (top > 0) top -= std::min(step, top);
          else slot = 1;
          break;
        case kit::kCtrlPgUp: top = 0, slot = 1; break;
        // When the whole list fits on the page, count equals filled and the top stays 0.
        case kit::kCtrlPgDn: top = count - filled, slot = filled; break;
        default: break;  // '+' reads the same page again; Right moves no entry
      }
      // Key, top and slot are copied because the check runs after the loop, when the variables
      // already hold the state after the sixtieth key.
      console_.Keys({key}).Then([&, key, top, slot] { check("key " + std::to_string(key), top, slot); });
    }
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    browser_->Release();
  }
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace velmora::browser
