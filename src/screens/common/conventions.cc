/*
 * Supplies the drawing, key handling and failure reports that screens share. The command
 * processors are function-local statics handed out by reference, so a key table set by one screen
 * is seen by whatever reads through the same processor next. A WindowScreen binds ScreenCommands,
 * builds and shows its window, reads until an ending command, then closes the window and releases
 * the processor. ShowMessage runs a WindowScreen of its own, possibly inside another screen's, and
 * therefore saves and restores the shared bindings around it.
 */
#include "screens/common/conventions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/records.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr uint8_t kPointerChar = 0x04;  // ♦
constexpr uint8_t kPointerColor = 0x4F;
constexpr uint8_t kPointerMono = 0x70;

// The message window.
constexpr kit::Columns kMessageColumns{15, 65};
constexpr kit::Rows kMessageRows{10, 15};
constexpr int kMessageTextRow = 2;

// Used both for the first construction and for the resets, so a reset processor starts out the
// same as a new one.
kit::CommandProcessor WithEmptyHelp(const std::vector<kit::KeyBinding>& key_map) {
  kit::CommandProcessor commands(key_map);
  commands.SetHelpHook(EmptyHelp);
  return commands;
}

// Writes one report line and makes sure it is out before anything else happens.
void Report(const char* text, int number) {
  std::printf("%s%d\n", text, number);
  std::fflush(stdout);
}

}  // namespace

// ---- Screen layout -----------------------------------------------------------------

void ShowTitle(std::string_view title) {
  // The fill covers the whole row, so it has to come before the title.
  kit::FillRow(kTitleRow, kBarFill, kBarFill);
  kit::WriteCentered(kTitleRow, title, kBarTextAttr);
}

void ClearHelpLine(uint8_t fill_attr) { kit::FillRow(kHelpRow, kBarFill, fill_attr); }

int HelpColumn(const kit::Rect& active, int length) {
  // With the interior's columns counted from 0 as L and R.
  const int left = active.left - 1, right = active.right - 1;
  // For an interior of columns 15 to 65 and a length of 20, left is 14 and right 64: 79 / 2 gives
  // 39, less 10, plus 1, is column 30. A length of 80 gives 0, off the screen, which is why
  // ShowHelp clamps the result.
  return (left + right + 1) / 2 - length / 2 + 1;
}

void ShowHelp(std::string_view text, const kit::Rect& active, uint8_t fill_attr) {
  // Row 25 lies outside the window the user is in, so the clip area is widened to the whole screen
  // for the length of this call.
  kit::ClipScope all(kit::kWholeScreen);
  ClearHelpLine(fill_attr);
  if (text.empty()) return;
  // Cutting to the screen width also keeps the upper bound of the clamp below at 1 or more;
  // std::clamp requires that its bounds are not reversed. A text as wide as the screen can start
  // only in column 1.
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), kit::kScreenCols));
  const int column = std::clamp(HelpColumn(active, length), 1, kit::kScreenCols - length + 1);
  kit::WriteText(kHelpRow, column, text.substr(0, static_cast<std::size_t>(length)), kBarTextAttr);
}

// ---- Colour sets -------------------------------------------------------------------

const kit::ColorSet& PickColors() {
  // Built on the first call and kept until the program ends, so windows may hold the reference.
  // The other three sets work the same way.
  static const kit::ColorSet set = kit::ColorSet::FromBytes(
      {0x4f, 0x0f, 0x1e, 0x0f, 0x4e, 0x0f, 0x4e, 0x70, 0x08, 0x0f, 0x4f, 0x70, 0x40, 0x07, 0x4e, 0x07, 0x17, 0x07,
       0x4f, 0x07, 0x4e, 0x0f, 0x17, 0x07, 0x13, 0x07, 0x13, 0x0f, 0x30, 0x70, 0x3e, 0x0f, 0x3f, 0x70, 0x1e, 0x0f,
       0x31, 0x0f, 0x1e, 0x0f, 0x3e, 0x70, 0x17, 0x07, 0x1f, 0x0f, 0x1f, 0x0f, 0x3f, 0x70, 0x1f, 0x0f, 0x1f, 0x0f,
       0x1b, 0x70, 0x1e, 0x09, 0x3f, 0x70, 0x4f, 0x70});
  return set;
}

const kit::ColorSet& MenuColors() {
  static const kit::ColorSet set = kit::ColorSet::FromBytes(
      {0xb0, 0x0f, 0x9e, 0x0f, 0xb1, 0x0f, 0xb1, 0x70, 0x80, 0x0f, 0xcf, 0x70, 0xb0, 0x07, 0xb1, 0x07, 0x97, 0x07,
       0xf1, 0x07, 0xb1, 0x0f, 0x98, 0x07, 0x93, 0x07, 0x93, 0x0f, 0xb0, 0x70, 0xbe, 0x0f, 0xb4, 0x70, 0x9e, 0x0f,
       0xb1, 0x0f, 0x9e, 0x0f, 0xf1, 0x70, 0x98, 0x07, 0xb1, 0x0f, 0x9f, 0x0f, 0xbf, 0x70, 0x9f, 0x0f, 0x9f, 0x0f,
       0x9b, 0x70, 0x9e, 0x09, 0xbf, 0x70, 0xcf, 0x70});
  return set;
}

const kit::ColorSet& FormColors() {
  static const kit::ColorSet set = kit::ColorSet::FromBytes(
      {0x9e, 0x0f, 0x9e, 0x0f, 0x9e, 0x0f, 0x9e, 0x70, 0x08, 0x0f, 0xcf, 0x70, 0x9f, 0x07, 0x9f, 0x07, 0x97, 0x07,
       0x9e, 0x07, 0xb0, 0x0f, 0x97, 0x07, 0x93, 0x07, 0x93, 0x0f, 0xb0, 0x70, 0xbe, 0x0f, 0xbf, 0x70, 0x9e, 0x0f,
       0xb1, 0x0f, 0x9e, 0x0f, 0xf1, 0x70, 0x97, 0x07, 0x9f, 0x0f, 0x9f, 0x0f, 0xbf, 0x70, 0x9f, 0x0f, 0x9f, 0x0f,
       0x9b, 0x70, 0x9e, 0x09, 0xbf, 0x70, 0xcf, 0x70});
  return set;
}

const kit::ColorSet& WindowColors() {
  static const kit::ColorSet set = kit::ColorSet::FromBytes(
      {0xf1, 0x0f, 0x9e, 0x0f, 0xf4, 0x07, 0xf4, 0x70, 0x08, 0x0f, 0x4f, 0x70, 0xf1, 0x07, 0xf0, 0x07, 0x17, 0x07,
       0xf4, 0x07, 0xb0, 0x0f, 0x17, 0x07, 0x13, 0x07, 0x13, 0x0f, 0x30, 0x70, 0x3e, 0x0f, 0x3f, 0x70, 0x1e, 0x0f,
       0x31, 0x0f, 0x1e, 0x0f, 0x3e, 0x70, 0x17, 0x07, 0x1f, 0x0f, 0x1f, 0x0f, 0x3f, 0x70, 0x1f, 0x0f, 0x1f, 0x0f,
       0x1b, 0x70, 0x1e, 0x09, 0x3f, 0x70, 0x4f, 0x70});
  return set;
}

// ---- Command processors ------------------------------------------------------------

kit::CommandProcessor& ScreenCommands() {
  // Starts with no keys bound here; a WindowScreen gives it its table through BoundKeys.
  static kit::CommandProcessor commands;
  return commands;
}

kit::CommandProcessor& FormCommands() {
  static kit::CommandProcessor commands = WithEmptyHelp(kit::FormKeyMap());
  return commands;
}

kit::CommandProcessor& MenuCommands() {
  static kit::CommandProcessor commands = WithEmptyHelp(kit::MenuKeyMap());
  return commands;
}

// Assigns into the existing static object, so references taken earlier remain valid and see the
// fresh key map. Bindings or hooks set on the old value are lost, so a screen adds its own after
// the reset.
void ResetFormCommands() { FormCommands() = WithEmptyHelp(kit::FormKeyMap()); }
void ResetMenuCommands() { MenuCommands() = WithEmptyHelp(kit::MenuKeyMap()); }

void EmptyHelp(int) {}

// ---- ScreenWindow ------------------------------------------------------------------

ScreenWindow::ScreenWindow(kit::Columns columns, kit::Rows rows, const kit::ColorSet& colors)
    : kit::CommandWindow(columns, rows, colors, kit::kWindowDefaults, ScreenCommands()) {}

// kCmdUser4 is not in the list: a key bound to it would be read and dropped.
bool ScreenWindow::EndsProcessing(kit::Command command) const {
  return command == kit::kCmdQuit || command == kit::kCmdUser0 || command == kit::kCmdUser1 ||
         command == kit::kCmdUser2 || command == kit::kCmdUser3 || command == kit::kCmdUser5;
}

void ScreenWindow::Process() {
  if (!Ok()) {
    // A window that was never built has nothing to read with: it ends as Esc would.
    SetLastCommand(kit::kCmdQuit);
    return;
  }
  // A second Process on the same window goes on reading without showing it again.
  if (!Shown()) Show();
  kit::HideCursor();
  // The command is read before the test, so the one that ended an earlier Process can't end this
  // one at once.
  do {
    ReadCommand();
  } while (!EndsProcessing(LastCommand()));
}

void ScreenWindow::Close() {
  Release();
  kit::NormalCursor();
}

bool ScreenWindowReady(const kit::Window& window) {
  if (window.Ok()) return true;
  ReportCommandWindowFailure(window.Status());
  return false;
}

// ---- Message window, beep, mouse ---------------------------------------------------

WindowScreen::BoundKeys::BoundKeys(std::initializer_list<KeyCommand> keys) {
  // Init sets a table holding Esc alone and the screen's keys are added to it, so each
  // WindowScreen can be left with Esc whatever keys it passes.
  ScreenCommands().Init({{kit::kCmdQuit, kit::kEsc}});
  for (const KeyCommand& key : keys) ScreenCommands().AddCommand(key.command, key.key);
}

// Members are initialised in the order the class declares them: the keys, the window that reads
// through them, then the check of that window. Reordering the declarations would break this.
WindowScreen::WindowScreen(const WindowLook& look, std::initializer_list<KeyCommand> keys)
    : keys_(keys), window_(look.columns, look.rows, look.colors), ready_(ScreenWindowReady(window_)) {
  if (!ready_) return;
  window_.SetFrame(kWindowFrame);
  window_.SetHeader(look.header);
  if (!look.footer.empty()) window_.SetFooter(look.footer);
  window_.SetShadow(kit::Shadow::kStandard);
  window_.Show();
  kit::HideCursor();
}

// Also runs when the window could not be built. The window is closed before the processor it reads
// through is released.
WindowScreen::~WindowScreen() {
  window_.Close();
  ScreenCommands().Release();
}

// With a window that was not built, this gives kCmdQuit at once, so a loop that waits for Esc
// still ends.
kit::Command WindowScreen::Read() {
  window_.Process();
  return window_.LastCommand();
}

void ShowMessage(std::string_view text) {
  kit::CommandProcessor& commands = ScreenCommands();
  // A screen may show a message while its own window reads through ScreenCommands: its
  // keys are put back afterwards, or that window could no longer be left.
  const std::vector<kit::KeyBinding> outer_table = commands.Table();
  // Kept apart from the table, which holds key bindings only.
  const bool outer_mouse = commands.MouseEnabled();
  {
    // F2 is read and dropped: only Esc ends the message.
    WindowScreen message({kMessageColumns, kMessageRows, WindowColors(), "┤ Message ├"_cp, "┤ <ESC>: Exit ├"_cp},
                         {{kit::kCmdUser2, kit::kF2}});
    if (message.Ready()) {
      message.Window().WriteCentered(kMessageTextRow, text, kBarTextAttr);
      while (message.Read() != kit::kCmdQuit) {
      }
    }
  }
  // The inner block has ended here, so the message's destructor has already released
  // ScreenCommands; a restore inside the block would be undone by it. An empty saved table means
  // there were no bindings to put back, and the processor is left released.
  if (!outer_table.empty()) {
    commands.Init(outer_table);
    commands.EnableMouse(outer_mouse);
  }
  kit::NormalCursor();
}

// The status is fetched here rather than passed in, so this must be called before another store
// operation can replace it. "Not saved" with status 5 reads "Not saved (store error 5)".
void ShowStoreRefusal(std::string_view what) {
  ShowMessage(std::string(what) + " (store error " + std::to_string(records::LastStoreError()) + ")");
}

void ErrorBeep() { kit::Beep(); }

void ErrorBeepHook(int, int, std::string_view) { ErrorBeep(); }

// For forms and menus, call this after the reset of their processor: the reset replaces the whole
// object, and with it the mouse setting made here.
void SetUpMouse(kit::CommandProcessor& commands) {
  if (!kit::MousePresent()) return;
  kit::SetMousePointer(kPointerChar, kPointerColor, kPointerMono);
  kit::ShowMousePointer();
  commands.EnableMouse(true);
}

// The form is erased while it still holds its window, so Erase has to come before Release.
void CloseForm(kit::EntryForm& form) {
  form.Erase();
  kit::HideMousePointer();
  form.Release();
}

// Tests only whether something was entered, not whether it is a valid date: "03/  /  " counts as
// given.
bool DateGiven(std::string_view text) { return !text.empty() && text != kBlankDate; }

// ---- Failure reports ---------------------------------------------------------------

void ReportCommandWindowFailure(int status) { Report("Failed to Init Command Window. Status = ", status); }

void EndAfterFormFailure(int status) {
  Report("Error initializing entry screen: ", status);
  // std::exit doesn't run the destructors of the callers' local objects, so cleanup that rests on
  // them does not happen.
  std::exit(1);
}

void EndAfterMenuFailure(int status) {
  Report("Error initializing menu: ", status);
  // Set back by hand because std::exit unwinds no caller that might do it.
  kit::NormalCursor();
  std::exit(1);
}

// Unlike the two functions above, this one returns, leaving the caller to go on and close its
// form.
void ReportFatalFormError(int error) { Report("Fatal error ", error); }

}  // namespace velmora::screens
