// velmora on terminals of every kind, in tmux: a monochrome display (fewer than 8
// colours, or NO_COLOR), a locale without UTF-8, a window made too small and enlarged
// again, the mouse on the menu and on the pharmacy lists, and the lines velmora writes
// to standard output while its screen is up. The pharmacies are stored before velmora
// starts, so that it opens its databases at once and shows the menu.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/records.h"
#include "shell/testing/velmora_e2e.h"
#include "store/filesets.h"

namespace velmora::kit::testing {

// For the names of parameterised cases in failure messages.
void PrintTo(const TmuxOptions& options, std::ostream* os) {
  *os << "TERM=" << options.term << " LC_ALL=" << options.locale;
  for (const auto& setting : options.env) *os << ' ' << setting;
}

}  // namespace velmora::kit::testing

namespace velmora::shell {
namespace {

using namespace testing;
using kit::testing::FindCells;
using kit::testing::ShownCell;
using kit::testing::TmuxOptions;
using Cells = std::vector<std::vector<ShownCell>>;

struct NewPharmacy {
  std::string name, address, phone;
};

// Both databases made in `dir`, with `pharmacies` stored in this order (record numbers
// 1, 2, ...), all closed again: velmora then opens them without making any.
::testing::AssertionResult Stock(const Directory& dir, const std::vector<NewPharmacy>& pharmacies) {
  const std::string here = std::filesystem::current_path().string();
  if (chdir(dir.Path().c_str()) != 0) return ::testing::AssertionFailure() << "cannot enter " << dir.Path();
  std::string failed;
  store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
  if (!records::MakePatientFiles() || !records::MakePharmacyFiles() || !records::OpenPharmacyFiles().opened) {
    failed = "the databases cannot be made: " + std::to_string(store::StoreError);
  } else {
    for (const NewPharmacy& p : pharmacies) {
      records::PharmacyRecord record{};
      record.Name.Set(p.name);
      record.Address.Set(p.address);
      record.City.Set("Chicago");
      record.State.Set("IL");
      record.Zip.Set("60601");
      record.Phone.Set(p.phone);
      if (!records::AddPharmacy(record) && failed.empty()) failed = "cannot add " + p.name;
    }
    if (!records::ClosePharmacyFiles() && failed.empty()) failed = "cannot close Pharm";
  }
  store::ExitStore();
  if (chdir(here.c_str()) != 0 && failed.empty()) failed = "cannot go back to " + here;
  if (!failed.empty()) return ::testing::AssertionFailure() << failed;
  return ::testing::AssertionSuccess();
}

// Three pharmacies of different names, in name order as stored.
const std::vector<NewPharmacy> kThree = {
    {"Corner Apothecary", "5 Lake Rd", "(847) 555-0100"},
    {"Lakeside Pharmacy", "9 Shore Dr", "(312) 555-0199"},
    {"Main Street Drug", "1 Elm St", "(312) 555-0101"},
};

// A pharmacy's line in the lists: the name behind one blank in 25 columns, then the address.
std::string ListLine(const NewPharmacy& p) {
  std::string line = " " + p.name;
  line.resize(25, ' ');
  return line + " " + p.address;
}

// The cell at a screen row and column (from 1), or a blank when the pane has none there.
ShownCell At(const Cells& cells, int row, int col) {
  const auto r = static_cast<std::size_t>(row - 1), c = static_cast<std::size_t>(col - 1);
  return r < cells.size() && c < cells[r].size() ? cells[r][c] : ShownCell{};
}

// How a monochrome display shows each attribute the colour sets give.
enum class Mono { kNormal, kBright, kReverse };

::testing::AssertionResult Shown(const std::vector<ShownCell>& run, Mono want, const std::string& what) {
  if (run.empty()) return ::testing::AssertionFailure() << what << " is not on the screen";
  for (std::size_t i = 0; i < run.size(); ++i) {
    const ShownCell& c = run[i];
    const bool ok = c.fg == -1 && c.bg == -1 && !c.underline && c.bold == (want == Mono::kBright) &&
                    c.reverse == (want == Mono::kReverse);
    if (!ok) {
      return ::testing::AssertionFailure() << what << ", cell " << i << " \"" << c.glyph << "\": fg " << c.fg << " bg "
                                           << c.bg << (c.bold ? " bold" : "") << (c.reverse ? " reverse" : "")
                                           << (c.underline ? " underline" : "");
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<ShownCell> Span(const Cells& cells, int row, int first_col, int count) {
  std::vector<ShownCell> run;
  for (int col = first_col; col < first_col + count; ++col) run.push_back(At(cells, row, col));
  return run;
}

// Esc from a screen opened from the menu, then Esc on the menu: velmora ends as usual.
void BackToTheMenuAndOut(Velmora& velmora, const std::string& menu_header = "┤ Main Menu ├") {
  velmora.Tmux().SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows(menu_header));
  velmora.Tmux().SendKeys({"Escape"});
  EXPECT_TRUE(velmora.Shows("exit status 0"));
}

TmuxOptions Vt100() {
  TmuxOptions o;
  o.term = "vt100";
  return o;
}

TmuxOptions NoColor() {
  TmuxOptions o;
  o.env = {"NO_COLOR=1"};
  return o;
}

class MonochromeTest : public ::testing::TestWithParam<TmuxOptions> {};

// On a monochrome display every part of a window takes its colour pair's monochrome
// value (0x0F bright, 0x70 reverse, 0x07 normal), never its colour value shown in black
// and white: the menu frame's colour 0xB1 would show reversed, its monochrome 0x0F bright.
TEST_P(MonochromeTest, MenuFormAndListDrawEachPairsMonochromeValue) {
  Directory dir;
  ASSERT_TRUE(Stock(dir, kThree));
  Velmora velmora(dir, GetParam());
  ASSERT_TRUE(velmora.Started());
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  ASSERT_TRUE(velmora.Shows("Prescription Entry Screen"));
  TmuxSession& tmux = velmora.Tmux();
  const bool mouse = GetParam().term != "vt100";  // vt100 reports no mouse
  if (mouse) {
    tmux.Tmux({"send-keys", "-t", "e2e", "-l", "\033[<35;5;2M"});  // the pointer moved over the background
    ASSERT_TRUE(velmora.Shows("▓▓▓▓♦▓"));
  }
  {
    const std::string screen = tmux.SettledScreen();
    const Cells cells = tmux.Cells();
    for (const auto& row : cells)
      for (const auto& c : row) ASSERT_TRUE(c.fg == -1 && c.bg == -1) << "a colour on a monochrome display\n" << screen;
    EXPECT_TRUE(Shown(FindCells(cells, "┌──────────"), Mono::kBright, "the frame"));
    EXPECT_TRUE(Shown(FindCells(cells, "Main Menu"), Mono::kReverse, "the header"));
    EXPECT_TRUE(Shown(FindCells(cells, "1)  Enter Rx"), Mono::kReverse, "the highlighted item"));
    EXPECT_TRUE(Shown(FindCells(cells, "2)  Enter Pharmacy"), Mono::kBright, "an item with its selection character"));
    // The shadow's two columns right of the frame, then the background beneath (0x71).
    EXPECT_TRUE(Shown(Span(cells, 6, 58, 2), Mono::kBright, "the shadow"));
    EXPECT_EQ(At(cells, 6, 58).glyph, "▓");
    EXPECT_TRUE(At(cells, 6, 60).reverse);
    if (mouse) {
      EXPECT_EQ(At(cells, 2, 5).glyph, "♦") << screen;
      EXPECT_TRUE(Shown(Span(cells, 2, 5, 1), Mono::kReverse, "the mouse pointer"));
    }
  }

  tmux.SendKeys({"2"});
  ASSERT_TRUE(velmora.Shows("Enter Pharmacy Name"));
  {
    const std::string screen = tmux.SettledScreen();
    const Cells cells = tmux.Cells();
    EXPECT_TRUE(Shown(Span(cells, 7, 14, 3), Mono::kBright, "the form's frame")) << screen;
    EXPECT_TRUE(Shown(FindCells(cells, "Pharmacy Information"), Mono::kReverse, "the form's header"));
    EXPECT_TRUE(Shown(FindCells(cells, "<CTL><ENTER>: Save"), Mono::kReverse, "the form's footer"));
    EXPECT_TRUE(Shown(FindCells(cells, "Address :"), Mono::kNormal, "a prompt"));
    EXPECT_TRUE(Shown(Span(cells, 9, 24, 25), Mono::kReverse, "the current field"));
    EXPECT_TRUE(Shown(Span(cells, 10, 27, 30), Mono::kNormal, "another field"));
  }
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));

  tmux.SendKeys({"5"});
  ASSERT_TRUE(velmora.Shows(ListLine(kThree[2])));
  {
    const std::string screen = tmux.SettledScreen();
    const Cells cells = tmux.Cells();
    EXPECT_TRUE(Shown(Span(cells, 5, 5, 71), Mono::kReverse, "the current entry")) << screen;
    EXPECT_TRUE(Shown(Span(cells, 6, 5, 71), Mono::kBright, "another entry"));
  }
  BackToTheMenuAndOut(velmora);
}

std::string TerminalName(const ::testing::TestParamInfo<TmuxOptions>& param) {
  return param.param.env.empty() ? "Vt100" : "NoColorUnderTmux256color";
}

INSTANTIATE_TEST_SUITE_P(Terminals, MonochromeTest, ::testing::Values(Vt100(), NoColor()), TerminalName);

// Without a UTF-8 locale velmora writes nothing but ASCII: frames, separators, the
// background and the selection marker come from the terminal's line-drawing set, and
// a stored name's letters outside ASCII fall back to ASCII.
TEST(PlainLocaleTest, MenuFormAndListDrawWithTheTerminalsLineDrawing) {
  Directory dir;
  ASSERT_TRUE(Stock(dir, {{"Caf\x82 Corner", "5 Lake Rd", "(847) 555-0100"}}));  // CP437 0x82: e acute
  TmuxOptions plain;
  plain.locale = "C";
  Velmora velmora(dir, plain);
  ASSERT_TRUE(velmora.Started());
  ASSERT_TRUE(velmora.Shows("u Main Menu t"));
  ASSERT_TRUE(velmora.Shows("Prescription Entry Screen"));
  TmuxSession& tmux = velmora.Tmux();
  {
    const std::string screen = tmux.SettledScreen();
    for (unsigned char c : screen) ASSERT_LT(c, 0x80) << screen;
    const Cells cells = tmux.Cells();
    struct Case { int row, col; const char* glyph; bool line_drawing; const char* what; };
    const Case cases[] = {
        {3, 24, "l", true, "the frame's corner"},   {3, 35, "u", true, "the header's left bracket"},
        {3, 37, "M", false, "the header's text"},   {3, 47, "t", true, "the header's right bracket"},
        {7, 24, "t", true, "a separator's left end"}, {7, 40, "q", true, "a separator"},
        {7, 57, "u", true, "a separator's right end"}, {5, 25, "+", true, "the selection marker"},
        {2, 1, "a", true, "the background"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(At(cells, c.row, c.col).glyph, c.glyph) << c.what << "\n" << screen;
      EXPECT_EQ(At(cells, c.row, c.col).line_drawing, c.line_drawing) << c.what;
    }
  }
  tmux.SendKeys({"2"});
  ASSERT_TRUE(velmora.Shows("u Pharmacy Information t"));
  ASSERT_TRUE(velmora.Shows("u <CTL><ENTER>: Save   <ESC>: Exit t"));
  const std::string screen = tmux.SettledScreen();
  for (unsigned char c : screen) ASSERT_LT(c, 0x80) << screen;
  EXPECT_TRUE(FindCells(tmux.Cells(), "u Pharmacy Information t")[0].line_drawing);
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("u Main Menu t"));
  tmux.SendKeys({"5"});
  ASSERT_TRUE(velmora.Shows("u Pharmacy Records t"));
  ASSERT_TRUE(velmora.Shows(" Corner"));
  const std::string list = tmux.SettledScreen();
  for (unsigned char c : list) ASSERT_LT(c, 0x80) << list;
  EXPECT_NE(list.find("x Caf"), std::string::npos) << list;
  BackToTheMenuAndOut(velmora, "u Main Menu t");
}

// A terminal that cannot place its cursor would show nothing of any screen: velmora
// says so and ends before it opens, or makes, a database.
TEST(TerminalKindTest, OneThatCannotPlaceItsCursorIsRefusedAndNothingIsMade) {
  Directory dir;
  TmuxOptions dumb;
  dumb.term = "dumb";
  Velmora velmora(dir, dumb);
  ASSERT_TRUE(velmora.Started());
  ASSERT_TRUE(velmora.Shows("exit status 1"));
  const std::string screen = velmora.Text();
  EXPECT_NE(screen.find("velmora: the terminal (TERM=dumb) cannot place its cursor"), std::string::npos) << screen;
  EXPECT_NE(screen.find("no database was opened"), std::string::npos) << screen;
  EXPECT_TRUE(dir.Contents().empty());
}

// A window made smaller than 80 x 25 shows the notice, and once it is large enough again
// the screen is back as it was, cursor included; the form goes on with what was typed.
TEST(ResizeTest, TooSmallShowsTheNoticeThenTheFormAsItWas) {
  Directory dir;
  ASSERT_TRUE(Stock(dir, {}));
  START_AT_MENU(velmora, dir);
  TmuxSession& tmux = velmora.Tmux();
  tmux.SendKeys({"2"});
  ASSERT_TRUE(velmora.Shows("Enter Pharmacy Name"));
  tmux.SendText("Corner");
  ASSERT_TRUE(velmora.Shows("Name : Corner"));
  const std::string before = tmux.ScreenEscapes();
  const std::string cursor = tmux.Format("#{cursor_x},#{cursor_y}");

  tmux.Resize(60, 20);
  ASSERT_TRUE(velmora.Shows("Terminal too small (60x20): Velmora needs 80x25"));
  tmux.Resize(80, 24);
  ASSERT_TRUE(velmora.Shows("Terminal too small (80x24): Velmora needs 80x25"));
  tmux.Resize(80, 25);
  ASSERT_TRUE(velmora.Shows("Name : Corner"));
  tmux.SettledScreen();
  EXPECT_EQ(tmux.ScreenEscapes(), before);
  EXPECT_EQ(tmux.Format("#{cursor_x},#{cursor_y}"), cursor);

  tmux.SendText(" Drug");
  ASSERT_TRUE(velmora.Shows("Name : Corner Drug"));
  tmux.SendKeys({"C-j"});
  ASSERT_TRUE(velmora.Shows("Phone : (   )    -    "));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  tmux.SendKeys({"5"});
  EXPECT_TRUE(velmora.Shows(" Corner Drug"));
  BackToTheMenuAndOut(velmora);
}

// A left click chooses the menu item or the list line under it, as the highlight and
// Enter would; a right click, and a click on a line without a pharmacy, choose nothing.
TEST(MouseTest, ClicksChooseAMenuItemAndALineOfThePharmacyLists) {
  Directory dir;
  ASSERT_TRUE(Stock(dir, kThree));
  START_AT_MENU(velmora, dir);
  TmuxSession& tmux = velmora.Tmux();
  ASSERT_EQ(tmux.Format("#{mouse_sgr_flag}"), "1");

  // Clicks are made beyond the texts, where the pointer left behind hides none of them.
  const int enter_pharmacy_row = 6;
  tmux.Click(enter_pharmacy_row, 50, 3);
  EXPECT_EQ(tmux.SettledScreen().find("Enter Pharmacy Name"), std::string::npos) << "a right click chose";
  tmux.Click(enter_pharmacy_row, 50);
  ASSERT_TRUE(velmora.Shows("Enter Pharmacy Name"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));

  // The lists' lines start at row 5; the third pharmacy is on row 7, row 8 is empty.
  struct Case { const char* item; const char* list_footer; const char* chosen_shows; };
  const Case cases[] = {
      {"5", "<Enter> : View Record", "F2: Next Record"},                   // the browser, then the view
      {"9", "<Enter> : Select Record", "<F2>: Phone Pharmacy   <ESC>: Exit"},  // the pick list, then the phone screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    tmux.SendKeys({c.item});
    ASSERT_TRUE(velmora.Shows(c.list_footer));
    ASSERT_TRUE(velmora.Shows(ListLine(kThree[2])));
    tmux.Click(7, 73, 3);
    tmux.Click(8, 73);
    EXPECT_EQ(tmux.SettledScreen().find(c.chosen_shows), std::string::npos) << "a click chose where it should not";
    tmux.Click(7, 73);
    ASSERT_TRUE(velmora.Shows(c.chosen_shows));
    EXPECT_TRUE(velmora.Shows("Address : 1 Elm St"));
    tmux.SendKeys({"Escape"});
    if (std::string(c.item) == "5") {  // the view goes back to the browser
      ASSERT_TRUE(velmora.Shows(c.list_footer));
      tmux.SendKeys({"Escape"});
    }
    ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  }
  tmux.SendKeys({"Escape"});
  EXPECT_TRUE(velmora.Shows("exit status 0"));
  velmora.ExpectTerminalRestored();
}

// A terminal without an alternate screen (vt100, the Linux console) keeps whatever was
// drawn last: velmora clears it on every way out, a crash included, so that the shell's
// next lines stand on a clean screen and not over the menu.
TEST(ExitTest, ATerminalWithoutAnAlternateScreenIsLeftClean) {
  struct Case { const char* how; int signal; const char* status; };
  const Case cases[] = {{"Esc", 0, "exit status 0"}, {"SIGTERM", SIGTERM, "exit status 143"},
                        {"a crash", SIGSEGV, "exit status 139"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Directory dir;
    ASSERT_TRUE(Stock(dir, {}));
    Velmora velmora(dir, Vt100());
    ASSERT_TRUE(velmora.Started());
    ASSERT_TRUE(velmora.Shows("Prescription Entry Screen"));
    if (c.signal == 0) {
      velmora.Tmux().SendKeys({"Escape"});
    } else {
      const int pid = velmora.Pid();
      ASSERT_GT(pid, 1);
      ASSERT_EQ(kill(pid, c.signal), 0);
    }
    ASSERT_TRUE(velmora.Shows(c.status));
    const std::string screen = velmora.Tmux().SettledScreen();
    for (const char* left : {"Prescription Entry Screen", "Main Menu", "\xe2\x94\x80" /* a frame */})
      EXPECT_EQ(screen.find(left), std::string::npos) << left << " is left on the screen:\n" << screen;
    EXPECT_LT(screen.find(c.status), screen.find('\n', screen.find('\n') + 1)) << "not at the top:\n" << screen;
    velmora.ExpectTerminalRestored();
  }
}

// What is typed or pasted into a field, in the search form's "L. Name" (15 characters):
// - no outside text puts a control code into a record: a character whose CP437 code is
//   below 32 or 127 (its glyph: "←" is 0x1B, "•" 0x07, "♪" 0x0D, "⌂" 0x7F) is refused
//   with the beep, as the characters CP437 lacks are, and the rest is taken;
// - refused keys never hold up the keys after them: the surplus of a paste into a full
//   field is refused (one bell), and the Esc typed after it acts at once.
TEST(KeyboardTest, RefusedCharactersAreDroppedAndHoldUpNothing) {
  Directory dir;
  ASSERT_TRUE(Stock(dir, {}));
  START_AT_MENU(velmora, dir);
  TmuxSession& tmux = velmora.Tmux();
  tmux.SendKeys({"3"});
  ASSERT_TRUE(velmora.Shows("┤ Database Search ├"));
  tmux.SendText("a←b•c♪d⌂e☺f§g€h");
  ASSERT_TRUE(velmora.Shows("L. Name : abcdefgh "));
  tmux.SendText(std::string(300, 'x'));  // 293 characters past the end of the field
  ASSERT_TRUE(velmora.Shows("L. Name : abcdefghxxxxxxx "));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├", 5000));
  tmux.SendKeys({"Escape"});
  EXPECT_TRUE(velmora.Shows("exit status 0"));
}

// The line a delete writes appears on the screen at once, and stays readable after the
// program ends: it is printed again once the terminal is given back.
TEST(StandardOutputTest, TheDeleteLineIsShownAndPrintedAgainAfterTheEnd) {
  Directory dir;
  ASSERT_TRUE(Stock(dir, {kThree[0]}));
  START_AT_MENU(velmora, dir);
  TmuxSession& tmux = velmora.Tmux();
  tmux.SendKeys({"7"});
  ASSERT_TRUE(velmora.Shows(ListLine(kThree[0])));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(velmora.Shows("<CTL><ENTER>:Save  <F2>:Delete  <ESC>:Escape"));
  tmux.SendKeys({"F2"});
  ASSERT_TRUE(velmora.Shows("It deleted the file Dorvika"));
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  const int pid = velmora.Pid();
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(velmora.Shows("exit status 143"));
  const std::string screen = velmora.Text();
  const std::size_t line = screen.find("It deleted the file Dorvika");
  EXPECT_LT(line, screen.find("exit status 143")) << screen;
  EXPECT_EQ(screen.find("Main Menu"), std::string::npos) << "the terminal is given back\n" << screen;
  EXPECT_EQ(dir.Check("Pharm"), 0);
}

}  // namespace
}  // namespace velmora::shell

namespace velmora::shell {
namespace {

using kit::testing::TmuxOptions;

// A terminal with the cover set to come after 3 seconds without a key (the tests give the
// idle time in seconds; users give it in minutes).
TmuxOptions WithIdleCover(TmuxOptions terminal) {
  terminal.env.push_back("VELMORA_IDLE_SECONDS=3");
  return terminal;
}

class IdleCoverTest : public ::testing::TestWithParam<TmuxOptions> {};

// The first cell where two panes differ to the eye, or nothing. Bold on a blank shows
// nothing, and the terminal library leaves it on a blank when that saves bytes.
std::string FirstDifference(const Cells& now, const Cells& before) {
  for (std::size_t row = 0; row < std::max(now.size(), before.size()); ++row) {
    const std::size_t cols =
        std::max(row < now.size() ? now[row].size() : 0, row < before.size() ? before[row].size() : 0);
    for (std::size_t col = 0; col < cols; ++col) {
      const int r = static_cast<int>(row) + 1, c = static_cast<int>(col) + 1;
      ShownCell a = At(now, r, c), b = At(before, r, c);
      if (a.glyph == " " && b.glyph == " ") a.bold = b.bold = false;
      if (a == b) continue;
      const auto described = [](const ShownCell& cell) {
        return "\"" + cell.glyph + "\" fg " + std::to_string(cell.fg) + " bg " + std::to_string(cell.bg) +
               (cell.bold ? " bold" : "") + (cell.underline ? " underline" : "") + (cell.reverse ? " reverse" : "") +
               (cell.line_drawing ? " line drawing" : "");
      };
      return "row " + std::to_string(r) + " column " + std::to_string(c) + ": " + described(a) + ", was " + described(b);
    }
  }
  return "";
}

// A call half entered and left alone is covered: nothing of it is on the pane or in the
// terminal's history; the key that uncovers it shows the screen as it was, cell for cell,
// the cursor where it stood, and is typed into no field.
TEST_P(IdleCoverTest, ACallLeftHalfEnteredIsCoveredThenComesBackAsItWas) {
  Directory dir;
  ASSERT_TRUE(Stock(dir, {}));
  Velmora velmora(dir, GetParam());
  ASSERT_TRUE(velmora.Started());
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  TmuxSession& tmux = velmora.Tmux();
  tmux.SendKeys({"1"});
  ASSERT_TRUE(velmora.Shows("Enter Date in MM/DD/YY format"));
  tmux.SendKeys({"Tab", "Tab"});
  tmux.SendText("Smith");
  tmux.SendKeys({"Tab"});
  tmux.SendText("John");
  tmux.SendKeys({"Tab", "Tab"});
  tmux.SendText("12 Oak St");
  ASSERT_TRUE(velmora.Shows("12 Oak St"));
  const std::string before = tmux.SettledScreen();
  const Cells cells = tmux.Cells();
  const std::string cursor = tmux.Format("#{cursor_x},#{cursor_y},#{cursor_flag}");

  ASSERT_TRUE(velmora.Shows("The screen is covered. Press any key to go on."));
  const std::string covered = tmux.SettledScreen();
  const std::string history = tmux.Tmux({"capture-pane", "-p", "-S", "-", "-E", "-", "-t", "e2e"});
  for (const char* text : {"Smith", "John", "12 Oak St", "Patient Entry Screen", "Enter Date"}) {
    EXPECT_EQ(covered.find(text), std::string::npos) << text << "\n" << covered;
    EXPECT_EQ(history.find(text), std::string::npos) << text << "\n" << history;
  }

  tmux.SendKeys({"x"});
  ASSERT_TRUE(velmora.Gone("Press any key to go on"));
  EXPECT_EQ(tmux.SettledScreen(), before);
  EXPECT_EQ(FirstDifference(tmux.Cells(), cells), "") << "every cell's glyph and colours as before";
  EXPECT_EQ(tmux.Format("#{cursor_x},#{cursor_y},#{cursor_flag}"), cursor);
  tmux.SendText(" Apt 2");  // the address field goes on where it was
  EXPECT_TRUE(velmora.Shows("12 Oak St Apt 2"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(velmora.Shows("┤ Main Menu ├"));
  tmux.SendKeys({"Escape"});
  EXPECT_TRUE(velmora.Shows("exit status 0"));
}

std::string CoveredTerminalName(const ::testing::TestParamInfo<TmuxOptions>& param) {
  return param.param.term == "vt100" ? "Vt100WithoutAnAlternateScreen" : "Tmux256color";
}

INSTANTIATE_TEST_SUITE_P(Terminals, IdleCoverTest,
                         ::testing::Values(WithIdleCover(TmuxOptions{}), WithIdleCover(Vt100())),
                         CoveredTerminalName);

}  // namespace
}  // namespace velmora::shell
