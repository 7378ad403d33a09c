// kit-gallery: a menu, an entry form with every kind of field, a message window with
// a sample of each monochrome look, a key tester and a burst of standard output, each
// command received written on the status row. People try the kit in their terminal
// with it; the kit's end-to-end tests drive it in tmux.
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/kit.h"
#include "kit/term/terminal.h"

namespace {

using namespace velmora::kit;
using namespace velmora::kit::literals;

const ColorSet kMenuColors = ColorSet::FromBytes(
    {0xb0, 0x0f, 0x9e, 0x0f, 0xb1, 0x0f, 0xb1, 0x70, 0x80, 0x0f, 0xcf, 0x70, 0xb0, 0x07, 0xb1, 0x07, 0x97, 0x07,
     0xf1, 0x07, 0xb1, 0x0f, 0x98, 0x07, 0x93, 0x07, 0x93, 0x0f, 0xb0, 0x70, 0xbe, 0x0f, 0xb4, 0x70, 0x9e, 0x0f,
     0xb1, 0x0f, 0x9e, 0x0f, 0xf1, 0x70, 0x98, 0x07, 0xb1, 0x0f, 0x9f, 0x0f, 0xbf, 0x70, 0x9f, 0x0f, 0x9f, 0x0f,
     0x9b, 0x70, 0x9e, 0x09, 0xbf, 0x70, 0xcf, 0x70});
const ColorSet kWindowColors = ColorSet::FromBytes(
    {0xf1, 0x0f, 0x9e, 0x0f, 0xf4, 0x07, 0xf4, 0x70, 0x08, 0x0f, 0x4f, 0x70, 0xf1, 0x07, 0xf0, 0x07, 0x17, 0x07,
     0xf4, 0x07, 0xb0, 0x0f, 0x17, 0x07, 0x13, 0x07, 0x13, 0x0f, 0x30, 0x70, 0x3e, 0x0f, 0x3f, 0x70, 0x1e, 0x0f,
     0x31, 0x0f, 0x1e, 0x0f, 0x3e, 0x70, 0x17, 0x07, 0x1f, 0x0f, 0x1f, 0x0f, 0x3f, 0x70, 0x1f, 0x0f, 0x1f, 0x0f,
     0x1b, 0x70, 0x1e, 0x09, 0x3f, 0x70, 0x4f, 0x70});

constexpr Command kCmdForm = 1, kCmdMessage = 2, kCmdKeys = 3, kCmdOutput = 5, kCmdExit = 9;
constexpr int kOutputLines = 20000;  // about 1.4 MB: far more than a pipe holds

// Blanks the whole row before centring, so a short text leaves no remnant of a longer one; an
// empty text just clears the bar.
void Bar(int row, std::string_view text) {
  FillRow(row, 0xFF, 0xFF);
  WriteCentered(row, text, 0xF1);
}

// Row 24 holds the latest result only. The buffer takes 80 characters and the terminator, one
// screen row, and snprintf cuts anything longer. Esc closing a message gives "message: command 4
// key 011B"; the end-to-end tests wait for this exact wording.
void Status(const char* what, Command command, Key key) {
  char line[81];
  std::snprintf(line, sizeof line, " %s: command %u key %04X", what, command, key);
  FillRow(24, ' ', 0x1F);
  WriteText(24, 1, line, 0x1F);
}

void Help(std::string_view text) { Bar(25, text); }

// Runs a window to its end before returning, so a caller such as Form stays suspended meanwhile.
// F2 is mapped as well as Esc, but it is only reported on the status row and the window stays
// open.
void Message(std::string_view text) {
  CommandProcessor commands({{kCmdQuit, kEsc}});
  commands.AddCommand(kCmdUser2, kF2);
  CommandWindow w({15, 65}, {10, 15}, kWindowColors, kWindowDefaults, commands);
  w.SetHeader("┤ Message ├"_cp);
  w.SetFooter("┤ <ESC>: Exit ├"_cp);
  w.SetShadow(Shadow::kStandard);
  w.Show();
  HideCursor();
  w.WriteCentered(2, text, 0xF1);
  // One sample of each monochrome value a colour pair can give.
  static constexpr std::pair<const char*, ColorPair> kSamples[] = {
      {"Normal", {0xF1, 0x07}}, {"Bright", {0xF4, 0x0F}}, {"Reverse", {0x4F, 0x70}},
      {"Underline", {0xF9, 0x01}}, {"Hidden", {0xF0, 0x00}}};
  // Each sample starts two columns after the previous one: Normal at 6, Bright at 6 + 6 + 2 = 14,
  // then Reverse at 22, Underline at 31 and Hidden at 42. The monochrome test relies on this order
  // and spacing: it reads the 8 cells after "Underline", the gap of 2 and the 6 of "Hidden", and
  // expects blanks.
  int col = 6;
  for (const auto& [name, pair] : kSamples) {
    w.Write(4, col, name, ChooseAttr(pair));
    col += static_cast<int>(std::strlen(name)) + 2;
  }
  // The status is written after Process returns and before the window is released, so the closing
  // command is reported too.
  do {
    w.Process();
    Status("message", w.LastCommand(), w.LastKey());
  } while (w.LastCommand() != kCmdQuit);
  w.Release();
  NormalCursor();
}

void KeyTest() {
  // Only F10 is mapped, which leaves Esc to be shown as a key (011B) instead of ending the test.
  CommandProcessor commands({{kCmdQuit, kF10}});
  CommandWindow w({15, 65}, {10, 14}, kWindowColors, kWindowDefaults, commands);
  w.SetHeader("┤ Key Test ├"_cp);
  w.SetFooter("┤ <F10>: Exit ├"_cp);
  w.SetShadow(Shadow::kStandard);
  w.Show();
  HideCursor();
  w.WriteCentered(2, "Press keys; each one's PC code is shown.", 0xF1);
  for (;;) {
    const CommandInput in = w.ReadCommand();
    if (in.command == kCmdQuit) break;
    char line[40];
    std::snprintf(line, sizeof line, "Key %04X", in.key);
    // The window spans columns 15 to 65, so 65 - 15 + 1 = 51 columns are cleared before the new
    // code is drawn.
    w.Fill(4, 1, 51, ' ', 0xF1);
    w.WriteCentered(4, line, 0xF4);
    Status("keys", in.command, in.key);
  }
  w.Release();
  NormalCursor();
}

#pragma pack(push, 1)
// The text members start with a length byte followed by the characters, so each is one byte longer
// than its picture: zip is 1 + 10 for "99999-9999", phone 1 + 14. Each of the three notes lines is
// 1 + 25. Change a picture and its array together.
struct GalleryRecord {
  uint8_t date[9];
  int32_t time;
  uint8_t name[16];
  uint8_t zip[11];
  uint8_t phone[15];
  uint8_t notes[3][26];
  uint8_t pharmacy[26];
};
#pragma pack(pop)

void Form() {
  GalleryRecord rec;
  // Zero length bytes make every text field start empty.
  std::memset(&rec, 0, sizeof rec);
  const std::string today = TodayText("mm/dd/yy");
  // The length byte plus the eight characters of mm/dd/yy fill the nine bytes exactly; a longer
  // picture needs a larger array.
  rec.date[0] = static_cast<uint8_t>(today.size());
  std::memcpy(rec.date + 1, today.data(), today.size());
  const int32_t now = NowSeconds();
  // With packing, time sits at offset 9, off the usual alignment of an int32_t, so it is copied as
  // bytes.
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + offsetof(GalleryRecord, time), &now, sizeof now);

  CommandProcessor commands(FormKeyMap());
  commands.AddCommand(kCmdUser2, kF2);
  commands.SetHelpHook([](int) {});
  EntryForm form({2, 79}, {4, 20}, kWindowColors, kWindowDefaults, commands);
  form.SetFrame(kDoubleFrame);
  form.SetHeader("╡ Entry Form ╞"_cp);
  form.SetFooter("╡ <CTL><ENTER>: Save  <F2>: User  <ESC>: Exit ╞"_cp);
  form.SetShadow(Shadow::kStandard);
  form.SetWrap(true);
  form.AddLabel({1, 2}, "    Every kind of field");
  form.SetFieldOption(kFieldStoreTrimmed, false);
  form.AddDateField("Date : ", {2, 2}, {2, 10}, "mm/dd/yy", rec.date);
  form.SetFieldOption(kFieldStoreTrimmed, true);
  form.AddTimeField("Time : ", {2, 21}, {2, 29}, "hh:mm te", &rec.time);
  form.AddTextField("Name : ", {3, 2}, {3, 10}, "xxxxxxxxxxxxxxx", rec.name);
  form.AddTextField("Zip : ", {4, 2}, {4, 9}, "99999-9999", rec.zip);
  form.AddTextField("Phone : ", {5, 2}, {5, 10}, "(999) 999-9999", rec.phone);
  form.AddLinesField("Notes : ", {7, 2}, {7, 10}, 25, rec.notes);
  form.AddNestedField("Nested : ", {11, 2}, {11, 11}, std::string(25, 'x'), rec.pharmacy);
  form.SetErrorHook([](int, int, std::string_view) { Beep(); });
  // One entry per field in the order added, labels not counted, because the hook below indexes it
  // by field number; a new field needs its entry at the same place. Being static, the array can be
  // used by a lambda that captures nothing.
  static const char* const kHelp[] = {"Date in MM/DD/YY", "Time as HH:MM AM or PM", "Any text", "Digits only",
                                      "Digits only", "Several lines", "Enter ends the form with command 46"};
  form.SetBeforeField([](EntryForm&, int field) { Help(kHelp[field]); });
  form.SetAfterField([](EntryForm&, int) { Bar(25, ""); });
  // Saving does not end the form: the message is shown and Process runs again on the same record.
  // Only quit or an error leaves the loop. Status comes before Message, so the message's own
  // ending replaces the form's on row 24.
  for (;;) {
    form.Process();
    Status("form", form.LastCommand(), form.LastKey());
    if (form.LastCommand() == kCmdQuit || form.LastCommand() == kCmdError) break;
    if (form.LastCommand() == kCmdNested) Message("Command 46 from the nested field");
    if (form.LastCommand() == kCmdSave) {
      // The first byte of name is its length: after "Smith" it is 5, and the five bytes behind it
      // are taken. The text has no terminator to rely on.
      std::string saved = "Saved " + std::string(reinterpret_cast<char*>(rec.name + 1), rec.name[0]);
      Message(saved);
    }
  }
  form.Release();
  Bar(25, "");
}

}  // namespace

// Arguments are dealt with before the terminal is started, so the version and usage texts go to
// ordinary standard output and need no usable terminal.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("kit-gallery 0.1");
    return 0;
  }
  if (argc > 1) {
    std::puts("usage: kit-gallery\nShows the UI kit's menu, entry form, message window, key codes and a burst of output.");
    // Asking for help succeeds; any other unknown argument prints the same usage but returns 1.
    return std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
  }
  std::string error;
  auto terminal = velmora::kit::term::Terminal::Start(&error);
  if (!terminal) {
    std::fprintf(stderr, "kit-gallery: %s\n", error.c_str());
    return 1;
  }
  // Each pass redraws the screen and builds a new menu, runs it once, then carries out the choice.
  for (;;) {
    ClearScreen(0xB2, 0x71);
    Bar(1, "Velmora Kit Gallery");
    Bar(25, "");
    CommandProcessor commands(MenuKeyMap());
    commands.EnableMouse(MousePresent());
    // Window row r lies on screen row 4 + r, so "Message" on row 2 is at screen row 6, where the
    // mouse test clicks. Moving the window or its items means changing that test.
    MenuWindow menu({25, 56}, {5, 13}, kMenuColors, 0x100B, commands);
    menu.SetHeader("┤ Gallery ├"_cp);
    menu.SetShadow(Shadow::kStandard);
    menu.SetMarker(0x10);
    // The items leave rows 4 and 7 free for these separators.
    menu.AddSeparator(4);
    menu.AddSeparator(7);
    menu.AddItem(" 1)  Entry Form", 1, 2, kCmdForm);
    menu.AddItem(" 2)  Message", 2, 2, kCmdMessage);
    menu.AddItem(" 3)  Key Test", 3, 2, kCmdKeys);
    menu.AddItem(" 4)  More", 5, 2, 4);
    MenuWindow& more = menu.AddSubMenu({50, 73}, {11, 12});
    more.SetShadow(Shadow::kSolid);
    more.SetExplode(15);
    more.AddItem("Sub Item One", 1, 1, 41);
    more.AddItem("Sub Item Two", 2, 10, 42);
    menu.AddItem(" 5)  Output", 6, 2, kCmdOutput);
    menu.AddItem("          Exit", 8, 11, kCmdExit);
    menu.SetErrorHook([](int, int, std::string_view) { Beep(); });
    menu.SetItemChangeHook([](MenuWindow&, const MenuItem& item) { Help(item.text); });
    if (MousePresent()) {
      SetMousePointer(0x04, 0x4F, 0x70);
      ShowMousePointer();
    }
    menu.Process();
    Status("menu", menu.LastCommand(), menu.SelectedCommand());
    // The selected command counts only if the menu ended by a selection; any other ending is
    // treated as Exit. It is copied here because the menu is released before the choice is acted
    // on.
    const Command chosen = menu.LastCommand() == kCmdSelect ? menu.SelectedCommand() : kCmdExit;
    menu.Release();
    if (chosen == kCmdExit) break;
    if (chosen == kCmdForm) Form();
    if (chosen == kCmdMessage) Message("A message window");
    if (chosen == kCmdKeys) KeyTest();
    if (chosen == kCmdOutput) {
      // Written in one piece, as a report printed to standard output at once would be.
      std::string burst;
      char line[80];
      // Six digits keep the numbers at one width up to 20000. The end-to-end test matches that
      // width and fails on a gap in the sequence.
      for (int i = 1; i <= kOutputLines; ++i) {
        std::snprintf(line, sizeof line, "output line %06d of %06d: the quick brown fox jumps\n", i, kOutputLines);
        burst += line;
      }
      std::fwrite(burst.data(), 1, burst.size(), stdout);
      // Without the flush the last lines could wait in the stdio buffer while the menu runs again.
      std::fflush(stdout);
    }
    if (chosen == 41 || chosen == 42) Message(chosen == 41 ? "Sub item one chosen" : "Sub item two chosen");
  }
  HideMousePointer();
  // Printed while the terminal object is still in scope; the restore test expects to read this
  // line after the program has ended.
  std::printf("kit-gallery: goodbye\n");
  return 0;
}
