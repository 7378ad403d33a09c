// kit-gallery in a real terminal (tmux): glyphs and colours as the terminal shows
// them, keys as the program receives them, and the terminal given back at the end.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kit/testing/tmux_session.h"

namespace velmora::kit::testing {

// For the names of parameterised cases in failure messages.
void PrintTo(const TmuxOptions& options, std::ostream* os) {
  *os << "TERM=" << options.term << " LC_ALL=" << options.locale;
  for (const auto& setting : options.env) *os << ' ' << setting;
}

namespace {

// The program under a shell that outlives it, so that the terminal's state after the
// program (and the message it printed last) stays on the pane to be read.
std::string UnderShell() {
  return std::string("sh -c '") + KIT_GALLERY_PATH + "; echo \"exit status $?\"; sleep 30'";
}

class GalleryTest : public ::testing::Test {
 protected:
  explicit GalleryTest(const std::string& command = KIT_GALLERY_PATH) : tmux(command) {}
  explicit GalleryTest(const TmuxOptions& options) : tmux(KIT_GALLERY_PATH, options) {}
  void SetUp() override {
    ASSERT_TRUE(tmux.Started()) << "tmux could not start";
    Expect("Velmora Kit Gallery");
    Expect("Exit");
  }
  void Expect(const std::string& text) {
    std::string last;
    ASSERT_TRUE(tmux.WaitFor(text, 5000, &last)) << "waiting for \"" << text << "\"; the screen:\n" << last;
  }
  // The key code the key test shows after `send`, with a different key before it.
  std::string KeyShown(const std::function<void()>& send) {
    tmux.SendKeys({"x"});
    Expect("Key 0078");
    send();
    const std::string screen = tmux.SettledScreen();
    const std::size_t at = screen.find("Key ", screen.find("PC code"));
    return at == std::string::npos ? screen : screen.substr(at, 8);
  }
  void ExpectGone(const std::string& text) {
    std::string last;
    ASSERT_TRUE(tmux.WaitForGone(text, 5000, &last)) << "waiting for \"" << text << "\" to go; the screen:\n" << last;
  }
  void ExpectRestored() {
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux.Format("#{keypad_flag}"), "0");
    EXPECT_EQ(tmux.Format("#{mouse_any_flag}"), "0");
    EXPECT_EQ(tmux.Format("#{mouse_standard_flag}"), "0");
  }
  TmuxSession tmux;
};

TEST_F(GalleryTest, GlyphsAndColoursArrive) {
  const std::string screen = tmux.Screen();
  for (const char* glyph : {"▓", "┌", "┐", "└", "┘", "─", "│", "├", "┤", "►"})
    EXPECT_NE(screen.find(glyph), std::string::npos) << glyph;
  // The title bar: blue (ANSI 34) on bright white (107); the background blue on grey (47).
  const std::string sgr = tmux.ScreenEscapes();
  const std::size_t title = sgr.find("Velmora Kit Gallery");
  ASSERT_NE(title, std::string::npos);
  const std::string before_title = sgr.substr(0, title);
  EXPECT_NE(before_title.find("107"), std::string::npos) << before_title;
  EXPECT_NE(before_title.find("34"), std::string::npos) << before_title;
  EXPECT_NE(sgr.find("47m▓"), std::string::npos);
}

TEST_F(GalleryTest, KeysReachTheProgramAsPcCodes) {
  tmux.SendKeys({"3"});
  Expect("Press keys");
  struct Case { std::vector<std::string> keys; std::string hex; const char* shown; };
  const Case cases[] = {
      {{"F2"}, "", "Key 3C00"},
      {{"C-NPage"}, "", "Key 7600"},
      {{"Escape"}, "", "Key 011B"},
      {{"C-j"}, "", "Key 1C0A"},
      {{}, "1b 5b 31 33 3b 35 75", "Key 1C0A"},        // CSI 13;5u
      {{}, "1b 5b 32 37 3b 35 3b 31 33 7e", "Key 1C0A"},  // modifyOtherKeys' CSI 27;5;13~
      {{"C-Enter"}, "", "Key 1C0A"},                      // tmux's own extended key
      {{"Enter"}, "", "Key 1C0D"},
  };
  for (const auto& c : cases) {
    tmux.SendKeys({"x"});  // a different code between two cases
    Expect("Key 0078");
    if (!c.keys.empty()) tmux.SendKeys(c.keys);
    else tmux.SendHex(c.hex);
    Expect(c.shown);
  }
  tmux.SendKeys({"F10"});
  Expect("Entry Form");
}

class RestoreTest : public GalleryTest {
 protected:
  RestoreTest() : GalleryTest(UnderShell()) {}
  int GalleryPid() {
    const std::string shell = std::to_string(tmux.PanePid());
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    int pid = 0;
    children >> pid;
    return pid;
  }
};

TEST_F(RestoreTest, AfterANormalEnd) {
  tmux.SendKeys({"e"});
  Expect("exit status 0");
  Expect("kit-gallery: goodbye");  // printed on the way out, readable after the restore
  ExpectRestored();
}

TEST_F(RestoreTest, AfterSigterm) {
  const int pid = GalleryPid();
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  Expect("exit status 143");
  ExpectRestored();
}

TEST_F(GalleryTest, FormRefusesOutsideItsPicturesAndSaves) {
  tmux.SendKeys({"1"});
  Expect("Every kind of field");
  tmux.SendKeys({"Tab", "Tab"});
  tmux.SendText("Smith");
  tmux.SendKeys({"Tab"});
  tmux.SendText("12a345");
  Expect("12345-");
  tmux.SendKeys({"C-k", "C-d"});
  // The form's ending is shown before its message, and the message's own ending
  // replaces it once Esc closes the message.
  Expect("Saved Smith");
  Expect("form: command 47");
  tmux.SendKeys({"Escape"});
  Expect("message: command 4 key 011B");
  ExpectGone("Saved Smith");
}

// Modified keys and Alt with any key arrive as their PC codes (or are dropped, with a
// beep), and never as Esc followed by text: neither the key test nor a form ends.
TEST_F(GalleryTest, ModifiedKeysAreDecodedAndNeverActAsEsc) {
  tmux.SendKeys({"3"});
  Expect("Press keys");
  struct Case { const char* key; const char* shown; };
  const Case cases[] = {{"S-Enter", "Key 1C0D"}, {"C-Tab", "Key 9400"},  {"M-9", "Key 8000"},
                        {"C-BSpace", "Key 0E7F"}, {"M-Enter", "Key 1C00"}, {"C-1", "Key 0078"}};  // Ctrl+1: no PC code
  for (const auto& c : cases) EXPECT_EQ(KeyShown([&] { tmux.SendKeys({c.key}); }), c.shown) << c.key;
  EXPECT_EQ(KeyShown([&] { tmux.SendHex("1b 5b 39 39 3b 35 7e"); }), "Key 0078");  // an unknown CSI 99;5~
  tmux.SendKeys({"F10"});
  Expect("Entry Form");
  tmux.SendKeys({"1"});
  Expect("Every kind of field");
  for (const auto& c : cases) tmux.SendKeys({c.key});
  tmux.SendHex("1b 5b 39 39 3b 35 7e");
  EXPECT_NE(tmux.SettledScreen().find("Every kind of field"), std::string::npos) << "the form ended";
  tmux.SendKeys({"C-k", "Escape"});  // Esc after Ctrl-K cancels
  ExpectGone("Every kind of field");
}

// A key's sequence that reaches the program in pieces far apart (a slow or busy line)
// is one key, or dropped whole: none of its tail is ever typed into a field.
TEST_F(GalleryTest, ASequenceInPiecesFarApartIsOneKeyAndNeverText) {
  const auto in_pieces = [&](const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      tmux.SendHex(piece);
      tmux.SettledScreen();  // a pause of 150 ms and more: far beyond the Esc delay
    }
  };
  const std::string twenty_nines = "39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39";
  tmux.SendKeys({"3"});
  Expect("Press keys");
  struct Case { std::vector<std::string> pieces; const char* shown; };
  const Case cases[] = {
      {{"1b 5b 31 3b 35", "41"}, "Key 8D00"},     // Ctrl+Up cut before its last byte
      {{"1b 5b", "31 3b 35 41"}, "Key 8D00"},     // ... and after its introducer
      {{"1b 4f", "51"}, "Key 3C00"},              // F2
      {{"1b 5b", twenty_nines + " 41"}, "Key 0078"},  // no key: dropped, x stays shown
  };
  for (const auto& c : cases) EXPECT_EQ(KeyShown([&] { in_pieces(c.pieces); }), c.shown) << c.pieces[0];
  tmux.SendKeys({"F10"});
  Expect("Entry Form");
  tmux.SendKeys({"1"});
  Expect("Every kind of field");
  tmux.SendKeys({"Tab", "Tab"});
  in_pieces({"1b 5b 39 39 3b 35", "7e"});  // an unknown key
  in_pieces({"1b 5b", twenty_nines + " 41"});
  tmux.SendText("Smith");
  tmux.SendKeys({"C-k", "C-d"});
  Expect("Saved Smith");
  const std::string screen = tmux.Screen();
  EXPECT_EQ(screen.find("Saved Smith"), screen.find("Saved ")) << screen;
  EXPECT_NE(screen.find("Name :  Smith   "), std::string::npos) << screen;
}

TmuxOptions Vt100() {
  TmuxOptions o;
  o.term = "vt100";
  return o;
}

class DescriptionWithoutKeysTest : public GalleryTest {
 protected:
  DescriptionWithoutKeysTest() : GalleryTest(Vt100()) {}
};

// vt100's description has no F5 and up, no PgUp, Ins or Ctrl-PgDn: the xterm forms
// that tmux sends are decoded all the same.
TEST_F(DescriptionWithoutKeysTest, TheCommonKeysArriveWhateverTheDescriptionSays) {
  tmux.SendKeys({"3"});
  Expect("Press keys");
  struct Case { const char* key; const char* shown; };
  const Case cases[] = {{"F5", "Key 3F00"},    {"F8", "Key 4200"},   {"F12", "Key 8600"}, {"PPage", "Key 4900"},
                        {"NPage", "Key 5100"}, {"IC", "Key 5200"},   {"DC", "Key 5300"},  {"C-NPage", "Key 7600"},
                        {"BTab", "Key 0F00"},  {"Home", "Key 4700"}, {"F2", "Key 3C00"}};
  for (const auto& c : cases) EXPECT_EQ(KeyShown([&] { tmux.SendKeys({c.key}); }), c.shown) << c.key;
}

TEST_F(GalleryTest, MouseClicksInTheSgrAndTheX10Form) {
  EXPECT_EQ(tmux.Format("#{mouse_sgr_flag}"), "1");  // asked for wherever the terminal takes it
  EXPECT_EQ(tmux.Format("#{mouse_any_flag}"), "1");
  tmux.Click(6, 30, 3);  // a right click on " 2)  Message" selects nothing
  EXPECT_EQ(tmux.SettledScreen().find("A message window"), std::string::npos);
  tmux.Click(6, 30);
  Expect("A message window");
  tmux.SendKeys({"Escape"});
  ExpectGone("A message window");
  tmux.ClickX10(7, 30);  // " 3)  Key Test", from a terminal that ignores the SGR request
  Expect("Press keys");
}

class MonochromeTest : public GalleryTest, public ::testing::WithParamInterface<TmuxOptions> {
 protected:
  MonochromeTest() : GalleryTest(GetParam()) {}
};

// Every colour pair gives its monochrome value: 0x07 normal, 0x0F bright, 0x70 reverse,
// 0x01 underline, 0x00 hidden, and no colour anywhere.
TEST_P(MonochromeTest, EveryPairDrawsItsMonochromeValue) {
  {
    // The menu: its highlighted item in reverse, the others bright.
    const auto cells = tmux.Cells();
    const std::string screen = tmux.Screen();
    const auto highlighted = FindCells(cells, "1)  Entry Form");
    const auto other = FindCells(cells, "Key Test");
    ASSERT_FALSE(highlighted.empty() || other.empty()) << screen;
    EXPECT_TRUE(highlighted[0].reverse);
    EXPECT_FALSE(other[0].reverse);
    EXPECT_TRUE(other[0].bold);
  }
  tmux.SendKeys({"2"});
  Expect("A message window");
  const auto cells = tmux.Cells();
  const std::string screen = tmux.Screen();
  for (const auto& row : cells)
    for (const auto& c : row) ASSERT_TRUE(c.fg == -1 && c.bg == -1) << "a colour on a monochrome display";
  struct Case { const char* word; bool bold, underline, reverse; };
  const Case cases[] = {{"Normal", false, false, false}, {"Bright", true, false, false},
                        {"Reverse", false, false, true},  {"Underline", false, true, false}};
  for (const auto& c : cases) {
    const auto word = FindCells(cells, c.word);
    ASSERT_FALSE(word.empty()) << c.word << "\n" << screen;
    for (const auto& cell : word) {
      EXPECT_EQ(cell.bold, c.bold) << c.word;
      EXPECT_EQ(cell.underline, c.underline) << c.word;
      EXPECT_EQ(cell.reverse, c.reverse) << c.word;
    }
  }
  EXPECT_EQ(screen.find("Hidden"), std::string::npos);  // drawn, but not to be seen
  const auto after = FindCells(cells, "Underline", 8);
  ASSERT_EQ(after.size(), 17u);
  for (std::size_t i = 9; i < after.size(); ++i) EXPECT_EQ(after[i].glyph, " ");
}

TmuxOptions NoColor() {
  TmuxOptions o;
  o.env = {"NO_COLOR=1"};
  return o;
}

std::string TerminalName(const ::testing::TestParamInfo<TmuxOptions>& param) {
  return param.param.env.empty() ? "Vt100" : "NoColorUnderTmux256color";
}

INSTANTIATE_TEST_SUITE_P(Terminals, MonochromeTest, ::testing::Values(Vt100(), NoColor()), TerminalName);

class PlainLocaleTest : public GalleryTest {
 protected:
  static TmuxOptions Options() {
    TmuxOptions o;
    o.locale = "C";
    return o;
  }
  PlainLocaleTest() : GalleryTest(Options()) {}
};

// Without a UTF-8 locale nothing but ASCII is written; frames and shades come from the
// terminal's own line-drawing set.
TEST_F(PlainLocaleTest, FramesUseTheTerminalsLineDrawing) {
  const std::string screen = tmux.Screen();
  for (unsigned char c : screen) ASSERT_LT(c, 0x80) << screen;
  const auto cells = tmux.Cells();
  const auto title = FindCells(cells, "u Gallery t");  // ┤ Gallery ├ in the line-drawing set's letters
  ASSERT_EQ(title.size(), 11u) << screen;
  EXPECT_TRUE(title[0].line_drawing);
  EXPECT_FALSE(title[2].line_drawing);
  EXPECT_TRUE(title[10].line_drawing);
  ASSERT_GE(cells.size(), 3u);
  EXPECT_EQ(cells[2][0].glyph, "a");  // the background shade
  EXPECT_TRUE(cells[2][0].line_drawing);
}

TEST_F(GalleryTest, AResizeBelowTheMinimumShowsTheNoticeThenTheScreenAsItWas) {
  tmux.SendKeys({"Down"});
  const std::string before = tmux.SettledScreen();
  tmux.Resize(60, 20);
  Expect("Terminal too small (60x20): Velmora needs 80x25");
  tmux.SendKeys({"Down"});  // keys wait: nothing acts on the notice
  tmux.Resize(80, 24);
  Expect("Terminal too small (80x24)");
  tmux.Resize(80, 25);
  Expect("Velmora Kit Gallery");
  EXPECT_EQ(tmux.SettledScreen(), before);
}

// Standard output written while the screen is in use appears on it, all of it, however
// much comes at once.
TEST_F(GalleryTest, ABurstOfStandardOutputIsShownWhole) {
  tmux.SendKeys({"5"});
  std::string last;
  ASSERT_TRUE(tmux.WaitFor("output line 020000 of 020000", 30000, &last)) << last;
  const std::string screen = tmux.SettledScreen();
  const std::regex line("output line (\\d{6}) of 020000");
  std::vector<int> numbers;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), line); it != std::sregex_iterator(); ++it)
    numbers.push_back(std::stoi((*it)[1]));
  ASSERT_GE(numbers.size(), 20u) << screen;
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << screen;
  EXPECT_EQ(numbers.back(), 20000);
}

}  // namespace
}  // namespace velmora::kit::testing
