/*
 * Turns the bytes a terminal sends into PC key codes and mouse events. Feed collects bytes in a
 * buffer, and Next takes one piece at a time off its front. The parsing methods are const: they
 * report how many bytes a piece takes and what it means, and Next alone erases them. A length of
 * zero means wait, so the same bytes are parsed again from the start once more have come. Escape
 * sequences go first to the grammar's tables, then to the sequences added with AddSequence, and
 * are refused if neither knows them.
 */
#include "kit/term/key_decoder.h"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "kit/cp437.h"

namespace velmora::kit::term {

// The codes with keys of their own are settled before the range checks, since 0x0D or 0x09 would
// otherwise come out as Ctrl+M or Ctrl+I.
DecodedKey DecodeChar(char32_t ch) {
  switch (ch) {
    case 0x0D: return {kEnter};
    case 0x0A: return {kCtrlEnter};
    case 0x1B: return {kEsc};
    case 0x09: return {kTab};
    case 0x7F: return {kBackspace};
    case 0x00: return {kNoKey};
    default: break;
  }
  // Control codes count from Ctrl+A at 0x01, so 0x0B is 'A' + 10, Ctrl+K.
  if (ch < 0x1B) return {CtrlKey(static_cast<char>('A' + ch - 1))};
  if (ch < 0x20) return {static_cast<Key>(ch)};  // Ctrl-\ ] ^ _: no use, never typed text
  const auto code = UnicodeToCp437(ch);
  // CP437 also has glyphs at 0x01-0x1F and 0x7F. A typed ← would map to 0x1B and act as a control
  // code, so such characters are refused.
  if (!code || *code < 0x20 || *code == 0x7F) return {kNoKey, true};
  return {CharKey(*code)};
}

Key DecodeKeyName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Key>, 32> kNamed = {{
      {"KEY_UP", kUp},           {"KEY_DOWN", kDown},        {"KEY_LEFT", kLeft},
      {"KEY_RIGHT", kRight},     {"KEY_HOME", kHome},        {"KEY_END", kEnd},
      {"KEY_PPAGE", kPgUp},      {"KEY_NPAGE", kPgDn},       {"KEY_IC", kIns},
      {"KEY_DC", kDel},          {"KEY_BACKSPACE", kBackspace}, {"KEY_BTAB", kShiftTab},
      {"KEY_ENTER", kEnter},     {"KEY_FIND", kHome},        {"KEY_SELECT", kEnd},
      {"KEY_A1", kHome},         {"KEY_C1", kEnd},           {"KEY_A3", kPgUp},
      {"KEY_C3", kPgDn},         {"kNXT5", kCtrlPgDn},       {"kPRV5", kCtrlPgUp},
      {"kUP5", kCtrlUp},         {"kDN5", kCtrlDown},        {"kLFT5", kCtrlLeft},
      {"kRIT5", kCtrlRight},     {"kHOM5", kCtrlHome},       {"kEND5", kCtrlEnd},
      {"KEY_SLEFT", kLeft},      {"KEY_SRIGHT", kRight},     {"KEY_SHOME", kHome},
      {"KEY_SEND", kEnd},        {kCtrlEnterName, kCtrlEnter},
  }};
  for (const auto& [n, key] : kNamed)
    if (n == name) return key;
  constexpr std::string_view kF = "KEY_F(";
  // The size check asks for at least one character between the brackets: "KEY_F()" is 7 long and
  // fails 7 > 7.
  if (name.substr(0, kF.size()) == kF && name.size() > kF.size() + 1 && name.back() == ')') {
    int n = 0;
    const auto digits = name.substr(kF.size(), name.size() - kF.size() - 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The number must fill the brackets, so "KEY_F(1x)" is no key although from_chars reads the 1.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return kNoKey;
    // xterm's numbering: Shift adds 12, Ctrl 24, Ctrl+Shift 36, Alt 48.
    if (n >= 1 && n <= 12) return FKey(n);
    // KEY_F(14) is Shift+F2. Numbers 37 to 48 match no branch and give kNoKey.
    if (n >= 13 && n <= 24) return ShiftFKey(n - 12);
    if (n >= 25 && n <= 36) return CtrlFKey(n - 24);
    if (n >= 49 && n <= 60) return AltFKey(n - 48);
  }
  return kNoKey;
}

// ---- modified keys ----

namespace {

// The PC codes of a named key alone and with Shift, Ctrl or Alt (0: the PC has none).
struct NamedKeyCodes {
  Key plain, shift, ctrl, alt;
};

// kF1 stands for the whole row of function keys; which one is meant travels beside it as
// function_number.
enum class Named : uint8_t { kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kBegin, kF1 };

// Shift gives most of these keys their plain code, so a shifted arrow still moves. function_number
// is read for kF1 alone.
NamedKeyCodes CodesOf(Named named, int function_number = 0) {
  switch (named) {
    case Named::kUp: return {kUp, kUp, kCtrlUp, 0x9800};
    case Named::kDown: return {kDown, kDown, kCtrlDown, 0xA000};
    case Named::kRight: return {kRight, kRight, kCtrlRight, 0x9D00};
    case Named::kLeft: return {kLeft, kLeft, kCtrlLeft, 0x9B00};
    case Named::kHome: return {kHome, kHome, kCtrlHome, 0x9700};
    case Named::kEnd: return {kEnd, kEnd, kCtrlEnd, 0x9F00};
    case Named::kPgUp: return {kPgUp, kPgUp, kCtrlPgUp, 0x9900};
    case Named::kPgDn: return {kPgDn, kPgDn, kCtrlPgDn, 0xA100};
    case Named::kIns: return {kIns, kIns, 0x9200, 0xA200};
    case Named::kDel: return {kDel, kDel, 0x9300, 0xA300};
    case Named::kBegin: return {0x4C00, 0x4C00, 0x8F00, 0};  // the keypad's 5
    case Named::kF1: break;
  }
  const int n = function_number;
  return {FKey(n), ShiftFKey(n), CtrlFKey(n), AltFKey(n)};
}

// Alt wins over Ctrl, Ctrl over Shift, as the PC keyboard gave one code per key.
bool HasAlt(int modifiers) { return (modifiers & (kModAlt | kModMeta | 16 | 32)) != 0; }

TerminalInput KeyInput(Key key) { return TerminalInput{InputEvent{InputEvent::Type::kKey, key}, false}; }
TerminalInput Refusal() { return TerminalInput{InputEvent{}, true}; }

// The parameter is one more than the modifier bits: 5 becomes 4, Ctrl, and a missing one comes in
// as 1, no modifier. A combination whose code is kNoKey, such as Alt with the keypad's 5, is
// refused.
TerminalInput NamedKey(Named named, int modifier_parameter, int function_number = 0) {
  const int modifiers = modifier_parameter >= 1 ? modifier_parameter - 1 : 0;
  const NamedKeyCodes codes = CodesOf(named, function_number);
  const Key key = HasAlt(modifiers) ? codes.alt
                  : (modifiers & kModCtrl) ? codes.ctrl
                  : (modifiers & kModShift) ? codes.shift
                                            : codes.plain;
  return key == kNoKey ? Refusal() : KeyInput(key);
}

// The code has the key's number in the high byte and zero in the low one: '1' gives 0x7800 and '9'
// gives 0x8000. Shifted characters such as '!' are not listed and give nothing.
std::optional<Key> AltPunctuation(char32_t ch) {
  if (ch >= '1' && ch <= '9') return static_cast<Key>((0x78 + ch - '1') << 8);
  switch (ch) {
    case '0': return Key{0x8100};
    case '-': return Key{0x8200};
    case '=': return Key{0x8300};
    case '[': return Key{0x1A00};
    case ']': return Key{0x1B00};
    case ';': return Key{0x2700};
    case '\'': return Key{0x2800};
    case '`': return Key{0x2900};
    case '\\': return Key{0x2B00};
    case ',': return Key{0x3300};
    case '.': return Key{0x3400};
    case '/': return Key{0x3500};
    default: return std::nullopt;
  }
}

// Either character of a key is accepted where two are listed. Except for 2, the low byte is the
// control character the combination types, as 0x1B for Ctrl+[.
std::optional<Key> CtrlPunctuation(char32_t ch) {
  switch (ch) {
    case '2': case '@': return Key{0x0300};
    case '6': case '^': return Key{0x071E};
    case '-': case '_': return Key{0x0C1F};
    case '[': return Key{0x1A1B};
    case ']': return Key{0x1B1D};
    case '\\': return Key{0x2B1C};
    default: return std::nullopt;
  }
}

}  // namespace

// Keys with special codes come first, then letters, then other ASCII. Nothing is returned when the
// combination has no code, which the callers turn into a refusal or kNoKey.
std::optional<Key> DecodeModifiedChar(char32_t ch, int modifiers) {
  const bool alt = HasAlt(modifiers), ctrl = (modifiers & kModCtrl) != 0, shift = (modifiers & kModShift) != 0;
  switch (ch) {
    case 0x0D: return alt ? Key{0x1C00} : ctrl ? kCtrlEnter : kEnter;
    case 0x0A: return alt ? Key{0x1C00} : kCtrlEnter;
    case 0x09: return alt ? Key{0xA500} : ctrl ? Key{0x9400} : shift ? kShiftTab : kTab;
    case 0x1B: return alt ? Key{0x0100} : kEsc;
    // Both codes are Backspace here, whereas DecodeChar reads a bare 0x08 as Ctrl+H.
    case 0x08: case 0x7F: return alt ? Key{0x0E00} : ctrl ? Key{0x0E7F} : kBackspace;
    case 0x20: return (alt || ctrl) ? Key{0x3920} : CharKey(' ');
    default: break;
  }
  char letter = 0;
  // A control character already implies Ctrl: 0x01 becomes 'A' and then Ctrl+A, or Alt+A when Alt
  // is set. Tab, Enter and the others handled above never get here.
  if (ch >= 0x01 && ch <= 0x1A) letter = static_cast<char>('A' + ch - 1);  // Ctrl is in the character
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) letter = static_cast<char>(ch);
  if (letter != 0) {
    if (alt) return AltKey(letter);
    if (ctrl || ch < 0x20) return CtrlKey(letter);
    // The sequence may name the unshifted letter: 97 with Shift is 'a' - 32, 'A'. A capital is
    // left as it is.
    if (shift && letter >= 'a') return CharKey(static_cast<uint8_t>(letter - 32));
    return CharKey(static_cast<uint8_t>(letter));
  }
  if (ch > 0x20 && ch < 0x7F) {
    if (alt) return AltPunctuation(ch);
    if (ctrl) return CtrlPunctuation(ch);
    return CharKey(static_cast<uint8_t>(ch));
  }
  // Past this point the modifiers are dropped, so Alt+é must end here or it would type a plain é.
  if (alt || ctrl) return std::nullopt;
  const DecodedKey d = DecodeChar(ch);
  if (d.refused || d.key == kNoKey) return std::nullopt;
  return d.key;
}

Key DecodeAlt(char32_t ch) { return DecodeModifiedChar(ch, kModAlt).value_or(kNoKey); }

// ---- the byte decoder ----

namespace {

constexpr char kEscByte = 0x1B;
// Checked after each digit, this keeps the number within int: at most 1,000,000 goes into the next
// multiplication by ten.
constexpr int kLargestNumber = 1'000'000;

// The three ranges do not overlap, and they leave out control codes, 0x7F and everything from 0x80
// up. Such bytes therefore end a sequence without being part of it.
bool IsParameterByte(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediateByte(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// The numbers of a sequence: fields split by ';', each with its ':' parts (-1 when empty).
struct Parameters {
  char marker = 0;  // a leading '<', '=', '>' or '?'
  std::vector<std::vector<int>> fields;
  bool bad = false;
  // A field that is absent and one that is empty (-1) both give the fallback, so ESC [ A and ESC [
  // ; A read alike.
  int Get(std::size_t field, std::size_t part, int fallback) const {
    if (field >= fields.size() || part >= fields[field].size() || fields[field][part] < 0) return fallback;
    return fields[field][part];
  }
};

// "97;5:3" becomes the fields {97} and {5, 3}. Text with no parameters leaves no fields at all,
// which the focus reports are checked for.
Parameters ParseParameters(std::string_view text) {
  Parameters p;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') {
    p.marker = text[0];
    text.remove_prefix(1);
  }
  if (text.empty()) return p;
  // The first number is opened before any character is read, so that a digit or ':' finds a field
  // to go into.
  p.fields.emplace_back(1, -1);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      int& n = p.fields.back().back();
      n = (n < 0 ? 0 : n) * 10 + (c - '0');
      if (n > kLargestNumber) {
        p.bad = true;
        return p;
      }
    } else if (c == ';') {
      p.fields.emplace_back(1, -1);
    } else if (c == ':') {
      p.fields.back().push_back(-1);
    } else {
      p.bad = true;  // a marker in the middle
      return p;
    }
  }
  return p;
}

// A mouse report: the button code (bits 0-1 the button, 32 motion, 64 the wheel, 128
// the extra buttons), the column and row from 1. Nothing for what the kit has no use for.
std::optional<TerminalInput> MouseReport(int code, int col, int row, bool released) {
  // The callers that subtract 32 can pass a negative code, down to -32. It has the bits for 64 and
  // 128 set and is dropped here as well.
  if (col < 1 || row < 1 || (code & (64 | 128)) != 0) return std::nullopt;
  InputEvent e;
  e.row = row;
  e.col = col;
  // The bits for 4, 8 and 16 are ignored, so code 16 is still a press of button 1. A 3 means no
  // particular button and is reported as button 0.
  const int button = code & 3;
  if (code & 32) {
    e.type = InputEvent::Type::kMouseMove;
    e.button = button == 3 ? 0 : button + 1;
  } else if (released || button == 3) {
    e.type = InputEvent::Type::kMouseRelease;
    e.button = button == 3 ? 0 : button + 1;
  } else {
    e.type = InputEvent::Type::kMousePress;
    e.button = button + 1;
  }
  return TerminalInput{e, false};
}

// What a complete sequence means: a result, dropped without a beep, or unknown.
struct Meaning {
  bool known = false;
  std::optional<TerminalInput> input;
};
Meaning Known(TerminalInput input) { return Meaning{true, input}; }
Meaning Silent() { return Meaning{true, std::nullopt}; }
// Unlike a refusal, this lets Finished look for the sequence among those added with AddSequence.
Meaning Unknown() { return Meaning{}; }
// A combination without a PC code is still a known sequence: it is refused at once and the added
// sequences are not tried.
Meaning FromKey(std::optional<Key> key) { return Known(key ? KeyInput(*key) : Refusal()); }

std::optional<Named> NamedByFinal(char final_byte, int* function_number) {
  switch (final_byte) {
    case 'A': return Named::kUp;
    case 'B': return Named::kDown;
    case 'C': return Named::kRight;
    case 'D': return Named::kLeft;
    case 'H': return Named::kHome;
    case 'F': return Named::kEnd;
    case 'E': return Named::kBegin;
    case 'P': case 'Q': case 'R': case 'S':
      *function_number = final_byte - 'P' + 1;
      return Named::kF1;
    default: return std::nullopt;
  }
}

// Function numbers have gaps, so the position in the table gives the key: 17 stands at index 5 and
// is F6, while 16 and 22 are no key.
std::optional<Named> NamedByNumber(int number, int* function_number) {
  switch (number) {
    case 1: case 7: return Named::kHome;
    case 2: return Named::kIns;
    case 3: return Named::kDel;
    case 4: case 8: return Named::kEnd;
    case 5: return Named::kPgUp;
    case 6: return Named::kPgDn;
    default: break;
  }
  // F1-F5 as 11-15, F6-F10 as 17-21, F11 and F12 as 23 and 24 (gaps are the old keyboards').
  static constexpr int kFunctionNumbers[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) {
    if (kFunctionNumbers[i] == number) {
      *function_number = i + 1;
      return Named::kF1;
    }
  }
  return std::nullopt;
}

Meaning CsiMeaning(std::string_view parameter_text, char final_byte) {
  const Parameters p = ParseParameters(parameter_text);
  if (p.bad) return Unknown();
  if (p.marker == '<') {
    if ((final_byte != 'M' && final_byte != 'm') || p.fields.size() != 3) return Unknown();
    // The report counts as known even when MouseReport returns nothing, so turning the wheel is
    // dropped without a beep.
    return Meaning{true, MouseReport(p.Get(0, 0, 0), p.Get(1, 0, 0), p.Get(2, 0, 0), final_byte == 'm')};
  }
  if (p.marker != 0) return Unknown();
  const int modifier = p.Get(1, 0, 1);
  int function_number = 0;
  if (const auto named = NamedByFinal(final_byte, &function_number)) return Known(NamedKey(*named, modifier, function_number));
  switch (final_byte) {
    case 'Z': return Known(KeyInput(kShiftTab));
    case 'a': return Known(KeyInput(kUp));  // Shift+arrows of rxvt
    case 'b': return Known(KeyInput(kDown));
    case 'c': return Known(KeyInput(kRight));
    case 'd': return Known(KeyInput(kLeft));
    case 'I': case 'O': return p.fields.empty() ? Silent() : Unknown();  // focus reports
    case 'M':
      // rxvt's mouse report: the button code + 32, then the column and row.
      if (p.fields.size() != 3) return Unknown();
      // A release comes as button 3 in this form, hence the fixed false. "32;10;5" is code 0, a
      // press of button 1 at column 10, row 5.
      return Meaning{true, MouseReport(p.Get(0, 0, 0) - 32, p.Get(1, 0, 0), p.Get(2, 0, 0), false)};
    case 'u': {
      // The part after ':' tells the kind of event. Without this check a press and its release
      // would count as two keystrokes.
      if (p.Get(1, 1, 1) == 3) return Silent();  // a key's release
      const int mods = p.Get(1, 0, 1);
      return FromKey(DecodeModifiedChar(static_cast<char32_t>(p.Get(0, 0, 0)), mods >= 1 ? mods - 1 : 0));
    }
    case '~': {
      const int number = p.Get(0, 0, -1);
      if (number == 27) {  // xterm's modifyOtherKeys: 27 ; modifiers ; character
        const int mods = p.Get(1, 0, 1);
        if (p.fields.size() < 3) return Unknown();
        return FromKey(DecodeModifiedChar(static_cast<char32_t>(p.Get(2, 0, 0)), mods >= 1 ? mods - 1 : 0));
      }
      // The marks are known and give no event; the text between them is read as ordinary
      // characters.
      if (number == 200 || number == 201) return Silent();  // the marks around pasted text
      if (const auto named = NamedByNumber(number, &function_number)) return Known(NamedKey(*named, modifier, function_number));
      return Unknown();
    }
    default: return Unknown();
  }
}

Meaning Ss3Meaning(std::string_view parameter_text, char final_byte) {
  const Parameters p = ParseParameters(parameter_text);
  if (p.bad || p.marker != 0) return Unknown();
  // Some terminals put the modifier alone after SS3 (ESC O 5 A), others as xterm does.
  const int modifier = p.fields.size() >= 2 ? p.Get(1, 0, 1) : p.Get(0, 0, 1);
  int function_number = 0;
  if (const auto named = NamedByFinal(final_byte, &function_number)) return Known(NamedKey(*named, modifier, function_number));
  // 'p' to 'y' are the keypad's digits 0 to 9. Modifiers are not looked at from here on.
  if (final_byte >= 'p' && final_byte <= 'y') return Known(KeyInput(CharKey(static_cast<uint8_t>('0' + final_byte - 'p'))));
  switch (final_byte) {
    case 'M': return Known(KeyInput(kEnter));  // the keypad's keys in application mode
    case 'j': return Known(KeyInput(CharKey('*')));
    case 'k': return Known(KeyInput(CharKey('+')));
    case 'l': return Known(KeyInput(CharKey(',')));
    case 'm': return Known(KeyInput(CharKey('-')));
    case 'n': return Known(KeyInput(CharKey('.')));
    case 'o': return Known(KeyInput(CharKey('/')));
    case 'X': return Known(KeyInput(CharKey('=')));
    case 'a': return Known(KeyInput(kCtrlUp));  // Ctrl+arrows of rxvt
    case 'b': return Known(KeyInput(kCtrlDown));
    case 'c': return Known(KeyInput(kCtrlRight));
    case 'd': return Known(KeyInput(kCtrlLeft));
    default: return Unknown();
  }
}

}  // namespace

// Adding the same bytes again replaces their key, so each sequence has one entry and the last call
// wins.
void KeyDecoder::AddSequence(std::string_view sequence, Key key) {
  if (sequence.size() < 2 || sequence[0] != kEscByte || key == kNoKey) return;
  for (auto& [bytes, k] : described_) {
    if (bytes == sequence) {
      k = key;
      return;
    }
  }
  described_.emplace_back(std::string(sequence), key);
}

std::optional<Key> KeyDecoder::FromDescription(std::string_view sequence) const {
  for (const auto& [bytes, key] : described_)
    if (bytes == sequence) return key;
  return std::nullopt;
}

void KeyDecoder::Feed(std::string_view bytes) { held_.append(bytes); }

// Pieces that give no result, such as focus reports, are taken off and the loop goes on. An empty
// return therefore means that nothing is held or that more bytes are needed, and callers can
// repeat the call until then.
std::optional<TerminalInput> KeyDecoder::Next(bool idle) {
  for (;;) {
    if (skipping_) {
      std::size_t i = 0;
      while (i < held_.size() && (IsParameterByte(held_[i]) || IsIntermediateByte(held_[i]))) ++i;
      // A final byte belongs to the dropped sequence and goes with it; any other byte stays and is
      // read on its own.
      if (i < held_.size()) {
        if (IsFinalByte(held_[i])) ++i;
        skipping_ = false;
      }
      held_.erase(0, i);
      if (skipping_) return std::nullopt;
    }
    if (held_.empty()) return std::nullopt;
    const Parsed p = ParseOne(idle);
    if (p.length == 0) return std::nullopt;
    held_.erase(0, p.length);
    // The refusal is returned now and skipping starts with the next call, so an over-long sequence
    // beeps once.
    if (p.skip_rest) skipping_ = true;
    if (p.result) return p.result;
  }
}

KeyDecoder::Parsed KeyDecoder::ParseOne(bool idle) const {
  if (held_[0] == kEscByte) return ParseEscape(idle);
  char32_t ch = 0;
  return ParseChar(0, idle, &ch);
}

// The length returned counts from `at`. *ch stays 0 for broken or unfinished UTF-8 but is set even
// when CP437 lacks the character, because ParseEscape needs it to look up the Alt key.
KeyDecoder::Parsed KeyDecoder::ParseChar(std::size_t at, bool idle, char32_t* ch) const {
  *ch = 0;
  const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(held_[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 1;
  char32_t value = lead;
  if (utf8_ && lead >= 0x80) {
    char32_t smallest = 0;
    // 0xC0, 0xC1 and 0xF5 upwards cannot begin valid UTF-8. For é, 0xC3 0xA9, the lead byte leaves
    // 3, and 3 << 6 | 0x29 is 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; value = lead & 0x1F; smallest = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; value = lead & 0x0F; smallest = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; value = lead & 0x07; smallest = 0x10000; }
    else return Parsed{1, Refusal()};
    for (std::size_t i = 1; i < length; ++i) {
      if (at + i >= held_.size()) return idle ? Parsed{held_.size() - at, Refusal()} : Parsed{};
      const unsigned char next = byte(at + i);
      if ((next & 0xC0) != 0x80) return Parsed{i, Refusal()};  // the next byte starts something new
      value = value << 6 | (next & 0x3F);
    }
    // Forms longer than needed, surrogates and values past Unicode's end are refused whole, so
    // three such bytes give one beep.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return Parsed{length, Refusal()};
  }
  *ch = value;
  const DecodedKey d = DecodeChar(value);
  if (d.refused) return Parsed{length, Refusal()};
  if (d.key == kNoKey) return Parsed{length, std::nullopt};
  return Parsed{length, KeyInput(d.key)};
}

KeyDecoder::Parsed KeyDecoder::ParseEscape(bool idle) const {
  if (held_.size() == 1) return idle ? Parsed{1, KeyInput(kEsc)} : Parsed{};
  const char second = held_[1];
  if (second == '[') return ParseCsi();
  if (second == 'O') return ParseSs3();
  // Just the first Esc is taken, as the second may begin a sequence: ESC ESC [ A is Esc, then Up.
  if (second == kEscByte) return Parsed{1, KeyInput(kEsc)};  // Esc twice is Esc twice
  char32_t ch = 0;
  const Parsed c = ParseChar(1, idle, &ch);
  if (c.length == 0) return c;
  // Esc and the bad character are refused together, with one beep. A NUL after Esc ends here too.
  if (ch == 0) return Parsed{1 + c.length, Refusal()};
  const Key alt = DecodeAlt(ch);
  // An Alt combination without a PC code is passed on as unknown, so an added sequence such as ESC
  // ! can still supply its key.
  return Finished(1 + c.length, alt != kNoKey, KeyInput(alt));
}

// While skipping, the buffer may be empty and the sequence is still open, so that flag counts by
// itself.
bool KeyDecoder::InSequence() const {
  return skipping_ || (held_.size() >= 2 && held_[0] == kEscByte && (held_[1] == '[' || held_[1] == 'O'));
}

// Once its introducer has come, a sequence waits for its bytes however long they take:
// over a slow line its tail may come long after the short delay, and taking the tail as
// typed text would put it into a field.
KeyDecoder::Parsed KeyDecoder::ParseCsi() const {
  const std::size_t size = held_.size();
  const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(held_[i]); };
  // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
  if (size >= 3 && held_[2] == '[') {
    // This form needs its own branch before the general scan: '[' is itself a final byte and would
    // end the sequence, leaving the letter to be typed as text.
    if (size == 3) return Parsed{};
    if (held_[3] >= 'A' && held_[3] <= 'E') return Parsed{4, KeyInput(FKey(held_[3] - 'A' + 1))};
    return Parsed{3, Refusal()};
  }
  std::size_t i = 2;
  while (i < size && IsParameterByte(byte(i))) ++i;
  const std::size_t parameters_end = i;
  while (i < size && IsIntermediateByte(byte(i))) ++i;
  if (const auto unfinished = Unfinished(i, AltPunctuation('[').value_or(kNoKey))) return *unfinished;
  const unsigned char final_byte = byte(i);
  // With parameters before it, 'M' is rxvt's report and goes to CsiMeaning. The three bytes here
  // may have any value, so they are counted instead of scanned: space, '*' and '%' are code 0,
  // column 10, row 5.
  if (final_byte == 'M' && i == 2) {
    // The X10 mouse report: three bytes follow, each its value + 32.
    if (size < 6) return Parsed{};
    return Parsed{6, MouseReport(byte(3) - 32, byte(4) - 32, byte(5) - 32, false)};
  }
  if (parameters_end != i) return Finished(i + 1, false, std::nullopt);  // intermediates: no key of ours
  const Meaning m = CsiMeaning(std::string_view(held_).substr(2, i - 2), static_cast<char>(final_byte));
  return Finished(i + 1, m.known, m.input);
}

KeyDecoder::Parsed KeyDecoder::ParseSs3() const {
  const std::size_t size = held_.size();
  const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(held_[i]); };
  std::size_t i = 2;
  while (i < size && ((byte(i) >= '0' && byte(i) <= '9') || byte(i) == ';')) ++i;
  // From here on byte(i) exists and is a final byte, since Unfinished has dealt with every other
  // case.
  if (const auto unfinished = Unfinished(i, AltKey('O'))) return *unfinished;
  const Meaning m = Ss3Meaning(std::string_view(held_).substr(2, i - 2), static_cast<char>(byte(i)));
  return Finished(i + 1, m.known, m.input);
}

// There are three outcomes: nothing when a final byte stands at `end`, a Parsed of length 0 to
// wait, and one with a length for a sequence that ends here.
std::optional<KeyDecoder::Parsed> KeyDecoder::Unfinished(std::size_t end, Key alone) const {
  const std::size_t size = held_.size();
  // The length is tested before the wait for more bytes; the other way round, an endless sequence
  // would be held without limit.
  if (end - 2 > kLongestSequence) {
    Parsed p{end, Refusal()};
    if (end == size) p.skip_rest = true;
    else if (IsFinalByte(static_cast<unsigned char>(held_[end]))) p.length = end + 1;
    return p;
  }
  if (end == size) return Parsed{};  // the rest is still to come
  // A byte that cannot continue the sequence: Esc and the introducer alone are Alt with
  // the introducer's key, anything longer is broken. That byte is read on its own.
  if (!IsFinalByte(static_cast<unsigned char>(held_[end]))) return end == 2 ? Parsed{2, KeyInput(alone)} : Parsed{end, Refusal()};
  return std::nullopt;
}

// The grammar has the first word, so an added ESC [ A does not change Up. A known sequence with no
// input passes silently.
KeyDecoder::Parsed KeyDecoder::Finished(std::size_t length, bool known, std::optional<TerminalInput> input) const {
  if (known) return Parsed{length, input};
  if (const auto key = FromDescription(std::string_view(held_).substr(0, length))) return Parsed{length, KeyInput(*key)};
  return Parsed{length, Refusal()};
}

}  // namespace velmora::kit::term
