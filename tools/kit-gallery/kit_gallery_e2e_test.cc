// kit-gallery in a real terminal (tmux): glyphs and colours as the terminal shows
// them, keys as the program receives them, and the terminal given back at the end.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

#include "kit/testing/tmux_session.h"

namespace velmora::kit::testing {
namespace {

// The program under a shell that outlives it, so that the terminal's state after the
// program (and the message it printed last) stays on the pane to be read.
std::string UnderShell() {
  return std::string("sh -c '") + KIT_GALLERY_PATH + "; echo \"exit status $?\"; sleep 30'";
}

class GalleryTest : public ::testing::Test {
 protected:
  explicit GalleryTest(const std::string& command = KIT_GALLERY_PATH) : tmux(command) {}
  void SetUp() override {
    ASSERT_TRUE(tmux.Started()) << "tmux could not start";
    Expect("Velmora Kit Gallery");
    Expect("Exit");
  }
  void Expect(const std::string& text) {
    std::string last;
    ASSERT_TRUE(tmux.WaitFor(text, 5000, &last)) << "waiting for \"" << text << "\"; the screen:\n" << last;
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
  Expect("Saved Smith");
  tmux.SendKeys({"Escape"});
  Expect("form: command 47");
}

}  // namespace
}  // namespace velmora::kit::testing
