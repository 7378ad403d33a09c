/*
 * Puts together the table of keys that F1 shows on a screen and brings it up over that screen.
 * FormHelp and ListHelp join a screen's own entries with the keys shared by all forms or all
 * lists, and GiveHelp ties the result to a window. When help is asked for, the window's callback
 * notes it in g_shown, shows it until Esc and puts the earlier value back. The entries only
 * describe keys and bind none, so a change to a key map has to be made here as well.
 */
#include "screens/common/screen_help.h"

#include <algorithm>
#include <string>

#include "browser/browser.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

using kit::CtrlKey;

// The keys every form edits a field with, and moves to its first and last field with.
const std::vector<kit::HelpEntry>& EditingKeys() {
  // Built on the first call and shared from then on. A binding is a command and its key, and a
  // second key makes a sequence: CtrlKey('Q'), CtrlKey('S') stands for Ctrl-Q followed by Ctrl-S.
  // Keys that do the same or opposite things share an entry, and so one description.
  static const std::vector<kit::HelpEntry> keys = {
      {{{kit::kCmdFirst, kit::kPgUp}, {kit::kCmdLast, kit::kPgDn}}, "", "First field, last field"},
      {{{kit::kCmdLeft, kit::kLeft},
        {kit::kCmdRight, kit::kRight},
        {kit::kCmdLeft, CtrlKey('S')},
        {kit::kCmdRight, CtrlKey('D')}},
       "",
       "One character left, right"},
      {{{kit::kCmdWordLeft, kit::kCtrlLeft},
        {kit::kCmdWordRight, kit::kCtrlRight},
        {kit::kCmdWordLeft, CtrlKey('A')},
        {kit::kCmdWordRight, CtrlKey('F')}},
       "",
       "One word left, right"},
      {{{kit::kCmdHome, kit::kHome},
        {kit::kCmdEnd, kit::kEnd},
        {kit::kCmdHome, CtrlKey('Q'), CtrlKey('S')},
        {kit::kCmdEnd, CtrlKey('Q'), CtrlKey('D')}},
       "",
       "Start of the field, end of what it holds"},
      {{{kit::kCmdBackspace, kit::kBackspace}, {kit::kCmdBackspace, CtrlKey('H')}},
       "",
       "Delete the character before the cursor"},
      {{{kit::kCmdDelete, kit::kDel}, {kit::kCmdDelete, CtrlKey('G')}}, "", "Delete the character at the cursor"},
      {{{kit::kCmdInsert, kit::kIns}, {kit::kCmdInsert, CtrlKey('V')}}, "", "Insert or type over, in turn"},
      {{{kit::kCmdClearField, CtrlKey('Y')}, {kit::kCmdClearToEnd, CtrlKey('Q'), CtrlKey('Y')}},
       "",
       "Clear the field, clear it from the cursor on"},
      {{{kit::kCmdRestoreField, CtrlKey('U')}}, "", "The field as it was before it was changed"},
  };
  return keys;
}

// The keys of every entry form (the kit's form key map), after the screen's own: those
// that move from field to field, which a field of several lines moves through line by
// line, then the editing keys. Enter is left to the screen that tells what it does.
std::vector<kit::HelpEntry> FormKeys(FormLines lines, bool with_enter) {
  // Only the wording depends on this; the keys and commands listed are the same for both kinds of
  // form.
  const bool some = lines == FormLines::kSome;
  std::vector<kit::HelpEntry> keys;
  if (with_enter)
    keys.push_back(KeyDoes(kit::kCmdSelect, kit::kEnter, some ? "Next field, or the field's next line" : "Next field"));
  keys.insert(
      keys.end(),
      {
          {{{kit::kCmdNextField, kit::kTab}, {kit::kCmdPrevField, kit::kShiftTab}}, "", "Next field, previous field"},
          {{{kit::kCmdUp, kit::kUp},
            {kit::kCmdDown, kit::kDown},
            {kit::kCmdUp, CtrlKey('E')},
            {kit::kCmdDown, CtrlKey('X')}},
           "",
           some ? "The line or field above, below" : "The field above, below"},
      });
  // Both calls give the same static vector, so the two iterators belong together; a function
  // returning a copy would break this.
  keys.insert(keys.end(), EditingKeys().begin(), EditingKeys().end());
  return keys;
}

// The keys of every record list (the kit's browser key map), after Enter.
const std::vector<kit::HelpEntry>& ListKeys() {
  // PgUp and PgDn move by a page here, and the first and last line need Ctrl with them, whereas in
  // a form PgUp and PgDn alone go to the first and last field. The two tables therefore cannot be
  // merged, although the keys for left and right are alike.
  static const std::vector<kit::HelpEntry> keys = {
      {{{kit::kCmdUp, kit::kUp},
        {kit::kCmdDown, kit::kDown},
        {kit::kCmdUp, CtrlKey('E')},
        {kit::kCmdUp, CtrlKey('W')},
        {kit::kCmdDown, CtrlKey('X')},
        {kit::kCmdDown, CtrlKey('Z')}},
       "",
       "The line above, below"},
      {{{kit::kCmdPageUp, kit::kPgUp},
        {kit::kCmdPageDown, kit::kPgDn},
        {kit::kCmdPageUp, CtrlKey('R')},
        {kit::kCmdPageDown, CtrlKey('C')}},
       "",
       "A page up, down"},
      {{{kit::kCmdFirst, kit::kCtrlPgUp},
        {kit::kCmdLast, kit::kCtrlPgDn},
        {kit::kCmdFirst, CtrlKey('Q'), CtrlKey('R')},
        {kit::kCmdLast, CtrlKey('Q'), CtrlKey('C')}},
       "",
       "The first line of the list, the last"},
      {{{kit::kCmdLeft, kit::kLeft},
        {kit::kCmdRight, kit::kRight},
        {kit::kCmdLeft, CtrlKey('S')},
        {kit::kCmdRight, CtrlKey('D')}},
       "",
       "Lines wider than the list: one column left, right"},
      {{{kit::kCmdHome, kit::kHome},
        {kit::kCmdEnd, kit::kEnd},
        {kit::kCmdHome, CtrlKey('Q'), CtrlKey('S')},
        {kit::kCmdEnd, CtrlKey('Q'), CtrlKey('D')}},
       "",
       "Lines wider than the list: their start, their end"},
      {{{browser::kCmdReread, kit::CharKey('+')}}, "", "Read the list again from the database"},
  };
  return keys;
}

// Owned here: the help on the screen now (HelpShown).
HelpOnScreen g_shown;

}  // namespace

kit::HelpEntry KeyDoes(kit::Command command, kit::Key key, std::string_view does) {
  return {{{command, key}}, "", does};
}

kit::HelpEntry SaveDoes(std::string_view does) {
  // All three ways of saving carry the same command, so a screen answers kCmdSave once, whichever
  // keys were pressed.
  return {{{kit::kCmdSave, kit::kCtrlEnter},
           {kit::kCmdSave, CtrlKey('K'), CtrlKey('D')},
           {kit::kCmdSave, CtrlKey('K'), CtrlKey('Q')}},
          "",
          does};
}

kit::HelpEntry EscDoes(std::string_view does) { return KeyDoes(kit::kCmdQuit, kit::kEsc, does); }

ScreenHelp FormHelp(std::string_view name, FormLines lines, std::initializer_list<kit::HelpEntry> own,
                    std::vector<kit::Command> unused) {
  // The name is kept as a view, so its text must live as long as the help; a string literal does.
  // The screen's own entries are copied in first and so head the list.
  ScreenHelp help{name, own, std::move(unused)};
  const auto names_enter = [](const kit::HelpEntry& entry) {
    return std::any_of(entry.keys.begin(), entry.keys.end(),
                       [](const kit::KeyBinding& b) { return b.key == kit::kEnter; });
  };
  // Enter is looked for by key and not by command, since a screen may give it a command other than
  // kCmdSelect. If one of its own entries names Enter, the general "Next field" line is left out;
  // otherwise the help would list Enter twice with two meanings.
  const bool own_enter = std::any_of(own.begin(), own.end(), names_enter);
  const std::vector<kit::HelpEntry> form_keys = FormKeys(lines, !own_enter);
  help.entries.insert(help.entries.end(), form_keys.begin(), form_keys.end());
  return help;
}

ScreenHelp ListHelp(std::string_view name, std::string_view enter_does) {
  // Enter comes first and Esc last, around the keys every list shares. The empty last member means
  // that no key of the list is exempt from being listed.
  ScreenHelp help{name, {KeyDoes(kit::kCmdSelect, kit::kEnter, enter_does)}, {}};
  help.entries.insert(help.entries.end(), ListKeys().begin(), ListKeys().end());
  help.entries.push_back(EscDoes("Leave the list"));
  return help;
}

void ShowScreenHelp(const ScreenHelp& help, const kit::ColorSet& colors) {
  // The brackets are converted to CP437 by the literal, but the name is added byte for byte, so it
  // has to be plain ASCII or CP437 already.
  const std::string header = "┤ Help: "_cp + std::string(help.name) + " ├"_cp;
  kit::ShowHelpWindow(help.entries, {colors, kit::kSingleFrame, header, "┤ <ESC>: Exit ├"_cp,
                                     "┤ <PgDn>: More  <ESC>: Exit ├"_cp, "┤ <PgUp>: Back  <ESC>: Exit ├"_cp});
}

void GiveHelp(kit::CommandWindow& window, const ScreenHelp& help) {
  // Window and help are captured by reference and used only when F1 is pressed, so both must still
  // exist then. The colours and the key map are likewise those the window has at that moment, not
  // those it had when GiveHelp was called.
  window.SetHelp([&window, &help] {
    const HelpOnScreen outer = g_shown;
    // Set before the help is shown, because ShowScreenHelp comes back only after Esc; code that
    // runs while it waits for keys finds this help through HelpShown.
    g_shown = {&help, &window.Commands()};
    ShowScreenHelp(help, window.Colors());
    // Puts back what was there before instead of clearing it, so help opened while another is up
    // leaves the outer one recorded. With no outer help this is a pair of null pointers.
    g_shown = outer;
  });
}

HelpOnScreen HelpShown() { return g_shown; }

}  // namespace velmora::screens
