#include "browser/browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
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
struct NameRecord {
  int32_t DeletedLink = 0;
  char Name[36] = {};
};
#pragma pack(pop)
static_assert(sizeof(NameRecord) == 40);

// Every row: the record's name in 10 columns, then a ruler, so that a shifted row shows
// by how much.
const std::string kRuler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij";

struct Report {
  int unit;
  int code;
  std::string message;
};

class BrowserTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Make("Names", sizeof(NameRecord), {{20, 1}});
    files_ = Open("Names");
  }
  void TearDown() override {
    platform::ClearFaults();
    browser_.reset();
    if (files_ != nullptr) store::CloseFileSet(files_);
    StoreTest::TearDown();
  }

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
    for (int i = count; i >= 1; --i) Add(Tag(i));
  }
  static std::string Tag(int i) { return (i < 10 ? "N0" : "N") + std::to_string(i); }

  // A browser as the patient lists have it: content (10, 5)-(67, 20), 16 entries.
  RecordBrowser& Build(BrowserSetup setup = Patient()) {
    setup.files = files_;
    setup.record = RecordBytes(buffer_);
    int status = -1;
    browser_ = CreateBrowser(setup, status);
    EXPECT_EQ(status, kBuildOk);
    browser_->SetRowBuilder([this](const RowRequest& request, std::string& row) {
      ++rows_built_;
      if (request.number == -1) return;
      const std::string name(buffer_.Name, strnlen(buffer_.Name, sizeof buffer_.Name));
      row = name + std::string(10 - std::min<size_t>(name.size(), 10), ' ') + kRuler;
      if (request.line > 1) row = "line " + std::to_string(request.line);
      std::memset(buffer_.Name, 'X', 3);  // the builder may change the record it is given
    });
    browser_->SetErrorHook([this](int unit, int code, std::string_view message) {
      reports_.push_back(Report{unit, code, std::string(message)});
      kit::Beep();
    });
    return *browser_;
  }
  static BrowserSetup Patient() {
    BrowserSetup s;
    s.columns = {10, 67};
    s.rows = {5, 20};
    s.colors = kFormColors;
    s.row_width = 70;
    return s;
  }
  static BrowserSetup Pharmacy() {
    BrowserSetup s = Patient();
    s.columns = {5, 75};
    s.rows = {5, 15};
    s.row_width = 80;
    return s;
  }

  kit::Command Run(std::initializer_list<Key> keys) {
    console_.Keys(keys).Keys({kit::kEsc});
    browser_->Run();
    return browser_->LastCommand();
  }

  // Content row `row` of the browser, from its first column.
  std::string RowText(int row, int count = 3) const {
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
    const kit::Rect& area = browser_->Interior();
    return RowText(row, area.Width()) == std::string(static_cast<size_t>(area.Width()), ' ') &&
           console_.Attrs(area.top + row - 1, area.left, area.Width()) == Hex(attr, area.Width());
  }
  static std::string Hex(uint8_t attr, int count) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", attr);
    std::string all;
    for (int i = 0; i < count; ++i) all += hex;
    return all;
  }

  HeadlessConsole console_;
  FileSet files_ = nullptr;
  NameRecord buffer_;
  std::unique_ptr<RecordBrowser> browser_;
  std::vector<Report> reports_;
  int rows_built_ = 0;
};

TEST_F(BrowserTest, FewerEntriesThanRowsInColourAndMonochrome) {
  AddNames(3);
  struct Case { bool mono; uint8_t normal, current; };
  for (const Case c : {Case{false, 0x9E, 0xF1}, Case{true, 0x0F, 0x70}}) {
    SCOPED_TRACE(c.mono ? "mono" : "colour");
    console_.SetMonochrome(c.mono);
    Build();
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    EXPECT_EQ(RowText(1, 14), "N01       abcd");
    EXPECT_EQ(RowText(2), "N02");
    EXPECT_EQ(RowText(3), "N03");
    EXPECT_EQ(console_.Attrs(5, 10, 58), Hex(c.current, 58));
    EXPECT_EQ(console_.Attrs(6, 10, 58), Hex(c.normal, 58));
    for (int r = 4; r <= 16; ++r) EXPECT_TRUE(RowBlank(r, c.normal)) << "row " << r;
    // Down on the last entry leaves it highlighted; so does any further Down.
    EXPECT_EQ(Run({kit::kDown, kit::kDown, kit::kDown, kit::kDown}), kit::kCmdQuit);
    EXPECT_EQ(console_.Attrs(7, 10, 58), Hex(c.current, 58));
    EXPECT_EQ(console_.Attrs(5, 10, 58), Hex(c.normal, 58));
    EXPECT_EQ(RowText(3), "N03");
    EXPECT_EQ(browser_->BrowseKey(), "N03");
    browser_->Release();
  }
  EXPECT_EQ(console_.Beeps(), 0);
}

// What a page shows: the entry on the top row, and the highlighted row and its entry.
struct PageView {
  std::string top;
  int row;
  std::string current;
  bool operator==(const PageView&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PageView& v) {
  return os << "{" << v.top << ", row " << v.row << ", " << v.current << "}";
}

TEST_F(BrowserTest, MovesThroughFortyEntriesSixteenAtATime) {
  AddNames(40);
  using K = std::vector<Key>;
  const K down15(15, kit::kDown);
  auto keys = [](std::initializer_list<K> parts) {
    K all;
    for (const K& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case { const char* what; K keys; PageView want; };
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
    Build();
    for (Key k : c.keys) console_.Keys({k});
    EXPECT_EQ(Run({}), kit::kCmdQuit);
    const std::vector<int> rows = HighlightedRows();
    ASSERT_EQ(rows.size(), 1u) << console_.Dump();
    EXPECT_EQ((PageView{RowText(1), rows[0], RowText(rows[0])}), c.want) << console_.Dump();
    EXPECT_EQ(browser_->BrowseKey(), c.want.current);
    EXPECT_EQ(browser_->CurrentEntry(), c.want.row);
    browser_->Release();
  }
  EXPECT_EQ(console_.Beeps(), 0);
  EXPECT_TRUE(reports_.empty());
}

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

}  // namespace
}  // namespace velmora::browser
