#include "kit/term/key_decoder.h"

#include <array>
#include <charconv>
#include <utility>

#include "kit/cp437.h"

namespace velmora::kit::term {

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
  if (ch < 0x1B) return {CtrlKey(static_cast<char>('A' + ch - 1))};
  if (ch < 0x20) return {static_cast<Key>(ch)};  // Ctrl-\ ] ^ _: no use, never typed text
  const auto code = UnicodeToCp437(ch);
  if (!code || *code < 0x20 || *code == 0x7F) return {kNoKey, true};
  return {CharKey(*code)};
}

Key DecodeAlt(char32_t ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return AltKey(static_cast<char>(ch));
  return kNoKey;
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
  if (name.substr(0, kF.size()) == kF && name.size() > kF.size() + 1 && name.back() == ')') {
    int n = 0;
    const auto digits = name.substr(kF.size(), name.size() - kF.size() - 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return kNoKey;
    // xterm's numbering: Shift adds 12, Ctrl 24, Ctrl+Shift 36, Alt 48.
    if (n >= 1 && n <= 12) return FKey(n);
    if (n >= 13 && n <= 24) return ShiftFKey(n - 12);
    if (n >= 25 && n <= 36) return CtrlFKey(n - 24);
    if (n >= 49 && n <= 60) return AltFKey(n - 48);
  }
  return kNoKey;
}

}  // namespace velmora::kit::term
