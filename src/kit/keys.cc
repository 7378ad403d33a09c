/*
 * Turns 16-bit key codes back into something readable: the letter behind a key, or a name to show.
 * KeyName takes a candidate letter from KeyLetter and rebuilds the Ctrl and Alt codes from it to
 * learn which one the key is.
 */
#include "kit/keys.h"

#include <cstdio>

namespace velmora::kit {

char KeyLetter(Key key) {
  const uint8_t ch = KeyChar(key), scan = static_cast<uint8_t>(key >> 8);
  if (scan == 0) {
    if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 32);
    if (ch >= 'A' && ch <= 'Z') return static_cast<char>(ch);
    return 0;
  }
  // The scan code alone does not decide: the low byte must be 0, the control code or the letter
  // itself. 0x250B has K's scan code and 11 = 'K' - 'A' + 1, so it gives K.
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (scan == LetterScan(c) && (ch == 0 || ch == c - 'A' + 1 || ch == c || ch == c + 32)) return c;
  }
  return 0;
}

std::string KeyName(Key key) {
  struct Named {
    Key key;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {kEnter, "Enter"},         {kCtrlEnter, "Ctrl+Enter"}, {kEsc, "Esc"},
      {kTab, "Tab"},             {kShiftTab, "Shift-Tab"},   {kBackspace, "Backspace"},
      {kUp, "Up"},               {kDown, "Down"},            {kLeft, "Left"},
      {kRight, "Right"},         {kHome, "Home"},            {kEnd, "End"},
      {kPgUp, "PgUp"},           {kPgDn, "PgDn"},            {kIns, "Ins"},
      {kDel, "Del"},             {kCtrlLeft, "Ctrl-Left"},   {kCtrlRight, "Ctrl-Right"},
      {kCtrlHome, "Ctrl-Home"},  {kCtrlEnd, "Ctrl-End"},     {kCtrlPgUp, "Ctrl-PgUp"},
      {kCtrlPgDn, "Ctrl-PgDn"},  {kCtrlUp, "Ctrl-Up"},       {kCtrlDown, "Ctrl-Down"},
  };
  for (const Named& named : kNames)
    if (named.key == key) return named.name;
  for (int n = 1; n <= 12; ++n) {
    const std::string f = "F" + std::to_string(n);
    if (key == FKey(n)) return f;
    if (key == ShiftFKey(n)) return "Shift-" + f;
    if (key == CtrlFKey(n)) return "Ctrl-" + f;
    if (key == AltFKey(n)) return "Alt-" + f;
  }
  // Tested before IsCharKey, which also accepts the blank and would return a bare " ".
  if (key == CharKey(' ')) return "Space";
  if (IsCharKey(key)) return std::string(1, static_cast<char>(KeyChar(key)));
  // 0x254B yields K here but equals neither rebuilt code, so it falls through to the hex form.
  if (const char letter = KeyLetter(key); letter != 0) {
    if (key == CtrlKey(letter)) return std::string("Ctrl-") + letter;
    if (key == AltKey(letter)) return std::string("Alt-") + letter;
  }
  char code[16];
  std::snprintf(code, sizeof code, "key 0x%04X", key);
  return code;
}

}  // namespace velmora::kit
