// What every screen of Velmora shares: the title and help bars, the four colour sets,
// the three command processors, ScreenWindow, the message window, the error beep, the
// mouse set-up, the close of a form, the blank date of the forms and the standard
// failure reports. No screen leaves state here for another: each keeps its own.
// Nothing fails silently: a window that cannot open is reported on standard output.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "kit/kit.h"

namespace velmora::screens {

// ---- Screen layout -----------------------------------------------------------------

inline constexpr int kTitleRow = 1;
inline constexpr int kHelpRow = 25;
inline constexpr uint8_t kBarFill = 0xFF;     // code and attribute of the solid white bars
inline constexpr uint8_t kBarTextAttr = 0xF1;  // blue on bright white
inline constexpr uint8_t kBackgroundChar = 0xB2;  // ▓
inline constexpr uint8_t kBackgroundAttr = 0x71;  // blue on light grey
// The pharmacy forms' help hooks fill the bar in 0xF1 instead; both show blank white.
inline constexpr uint8_t kPharmacyBarFill = 0xF1;

// Row 1 as a solid bar with `title` centred on it (an empty title leaves the bar blank).
void ShowTitle(std::string_view title);
// Row 25 as a solid bar, the fill cell's attribute `fill_attr`.
void ClearHelpLine(uint8_t fill_attr = kBarFill);
// Row 25 cleared, then `text` written on it centred over the interior columns of
// `active` (the window or form the user is in); the text is not cut to the window.
void ShowHelp(std::string_view text, const kit::Rect& active, uint8_t fill_attr = kBarFill);
// The column (from 1) where ShowHelp starts a text of `length` over `active`.
int HelpColumn(const kit::Rect& active, int length);

// Frames: the prescription entry form's double line, every other window's single line.
// Headers and footers carry their own brackets ("┤ Message ├", "╡ ... ╞") and are
// centred in the top and bottom border.
inline constexpr kit::Frame kPrescriptionFrame = kit::kDoubleFrame;  // ╔╚╗╝══║║
inline constexpr kit::Frame kWindowFrame = kit::kSingleFrame;        // ┌└┐┘──││

// ---- Colour sets -------------------------------------------------------------------

const kit::ColorSet& PickColors();    // pharmacy pick list, phone screen
const kit::ColorSet& MenuColors();    // main menu and its sub-menu
const kit::ColorSet& FormColors();    // pharmacy forms, edit, search, print, browsers, pharmacy view
const kit::ColorSet& WindowColors();  // prescription entry, message window, rebuild screens

// ---- Command processors ------------------------------------------------------------

// Shared by the message window and every ScreenWindow; each screen re-initialises it
// with its own key table before opening its window and releases it after.
kit::CommandProcessor& ScreenCommands();
// Shared by the entry forms: the kit's form key map and the empty help hook.
kit::CommandProcessor& FormCommands();
// The main menu's: the kit's menu key map and the empty help hook.
kit::CommandProcessor& MenuCommands();

// Sets FormCommands (or MenuCommands) back to its key map with the empty help hook, for
// a screen about to build its form or menu.
void ResetFormCommands();
void ResetMenuCommands();

// The help hook of the menu and the forms: F1 shows nothing.
void EmptyHelp(int help_number);

// ---- ScreenWindow ------------------------------------------------------------------

// The program's command window: options 0x0B, reading through ScreenCommands. Its
// Process reads until Esc (4) or one of the user commands 200, 201, 202, 203 and 205,
// dropping everything else, so it never ends with the error command 5.
class ScreenWindow : public kit::CommandWindow {
 public:
  ScreenWindow(kit::Columns columns, kit::Rows rows, const kit::ColorSet& colors);
  void Process() override;
  bool EndsProcessing(kit::Command command) const override;
  // Erases and releases the window and sets the normal text cursor back, which stays
  // hidden while the window is shown.
  void Close();
};

// Checks that `window` could be built; if not, writes "Failed to Init Command Window.
// Status = N" and answers false (the screen then returns to its caller).
bool ScreenWindowReady(const kit::Window& window);

// A key a screen binds to one of its own commands (F2 giving 202, ...).
struct KeyCommand {
  kit::Command command;
  kit::Key key;
};

// Where a ScreenWindow screen stands and what its frame says (CP437 texts with their
// brackets; an empty footer is none).
struct WindowLook {
  kit::Columns columns;
  kit::Rows rows;
  const kit::ColorSet& colors;
  std::string_view header;
  std::string_view footer;
};

// The life every ScreenWindow screen shares (the message window, the views, the phone
// and rebuild screens): ScreenCommands initialised with Esc and the screen's keys, the
// window built, framed with the look's texts and the standard shadow, shown with the
// text cursor hidden. When it goes, the window is erased and released, ScreenCommands
// released and the normal cursor set back.
class WindowScreen {
 public:
  WindowScreen(const WindowLook& look, std::initializer_list<KeyCommand> keys);
  ~WindowScreen();
  WindowScreen(const WindowScreen&) = delete;
  WindowScreen& operator=(const WindowScreen&) = delete;
  // False when the window could not be built; that was reported, and the screen returns.
  bool Ready() const { return ready_; }
  ScreenWindow& Window() { return window_; }
  // Reads until Esc or one of the screen's commands, and gives it.
  kit::Command Read();

 private:
  // ScreenCommands is set up before the window is built over it.
  struct BoundKeys {
    explicit BoundKeys(std::initializer_list<KeyCommand> keys);
  };
  BoundKeys keys_;
  ScreenWindow window_;
  bool ready_;
};

// ---- Message window, beep, mouse ---------------------------------------------------

// A notice in the message window (columns 15 to 65, rows 10 to 15) until Esc; a text
// longer than the window is cut to its width.
void ShowMessage(std::string_view text);
// A save, delete or read the store refused: "<what> (store error N)" in the message
// window, N the store's status of that call.
void ShowStoreRefusal(std::string_view what);

// The error hook of the menu and every entry form: the speaker's beep, which is the
// terminal's bell. It never waits: waiting out the beep's 100 ms for every refused key
// held up every key typed or pasted after it.
void ErrorBeep();
// ErrorBeep in the form the kit's windows take as their error hook.
void ErrorBeepHook(int unit, int code, std::string_view message);

// When a mouse is present: the pointer as character 0x04 in 0x4F (0x70 on monochrome
// displays), shown, and mouse input switched on for `commands`. Nothing without one.
void SetUpMouse(kit::CommandProcessor& commands);

// The end of every form screen: the form erased, the mouse pointer hidden, the form
// released.
void CloseForm(kit::EntryForm& form);

// ---- Dates of the forms ------------------------------------------------------------

// What a date field the user left alone holds: the picture's blanks.
inline constexpr std::string_view kBlankDate = "  /  /  ";
// True when a date field's text holds a date: neither empty nor the blank picture.
bool DateGiven(std::string_view text);

// ---- Failure reports (standard output, one line each) ------------------------------

// "Failed to Init Command Window. Status = N"; the caller returns.
void ReportCommandWindowFailure(int status);
// "Error initializing entry screen: N", then the program ends with exit code 1.
[[noreturn]] void EndAfterFormFailure(int status);
// "Error initializing menu: N", the normal cursor, then exit code 1.
[[noreturn]] void EndAfterMenuFailure(int status);
// "Fatal error N" for a form that ended with the error command; the caller closes it.
void ReportFatalFormError(int error);

}  // namespace velmora::screens
