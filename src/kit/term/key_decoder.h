// Turning what the terminal library reports into PC key codes: characters by their
// code point, named keys by their terminfo key name ("KEY_F(2)", "kNXT5"), because the
// numeric codes of modified keys differ from one terminfo entry to the next. Pure
// functions, so that every mapping is tested without a terminal.
#pragma once

#include <string_view>

#include "kit/keys.h"

namespace velmora::kit::term {

struct DecodedKey {
  Key key = kNoKey;
  bool refused = false;  // a character CP437 has no code for: answered with the beep
};

// A character as the terminal sent it (raw mode, no newline translation): 0x0D Enter,
// 0x0A Ctrl+Enter (Ctrl-J is how many terminals send it), 0x1B Esc, 0x7F Backspace,
// other control codes Ctrl+letter, the rest its CP437 code.
DecodedKey DecodeChar(char32_t ch);
// After Esc, a character that was already waiting: Alt+letter (kNoKey for others).
Key DecodeAlt(char32_t ch);
// A named key ("KEY_UP", "KEY_F(14)", "kNXT5" ...), or kNoKey when the kit has no use for it.
Key DecodeKeyName(std::string_view name);

// The key names the back end defines itself for sequences terminfo does not list.
inline constexpr std::string_view kCtrlEnterName = "velmora-ctrl-enter";

}  // namespace velmora::kit::term
