// Turning what the terminal sends into PC key codes and mouse events. The byte decoder
// parses every escape sequence by its grammar (CSI, SS3, the X10 and SGR mouse
// reports), so that a key it has no code for is dropped whole, answered with the error
// beep at most, and never reaches a screen as Esc followed by text. The xterm forms of
// every key are known whatever the terminal description says; its own sequences are
// added on top. Pure functions and a pure decoder, so that every mapping is tested (and
// fuzzed) without a terminal. Key by key: docs/terminal.md.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/console.h"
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
// After Esc, a character that was already waiting: Alt with that key (kNoKey when the
// PC keyboard has no code for it, as for Alt+!).
Key DecodeAlt(char32_t ch);
// A named key ("KEY_UP", "KEY_F(14)", "kNXT5" ...), or kNoKey when the kit has no use for it.
Key DecodeKeyName(std::string_view name);

// Modifier bits as terminals send them in their sequences (the parameter less one).
inline constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

// A character typed with modifiers (the CSI u and modifyOtherKeys forms): its PC key,
// or nothing when the PC keyboard has no code for that combination (Ctrl+1).
std::optional<Key> DecodeModifiedChar(char32_t ch, int modifiers);

// A key name DecodeKeyName gives Ctrl+Enter for, beside the terminfo names.
inline constexpr std::string_view kCtrlEnterName = "velmora-ctrl-enter";

// One result of the byte decoder: an event, or a refusal (the caller beeps).
struct TerminalInput {
  InputEvent event{};
  bool refused = false;
};

class KeyDecoder {
 public:
  // `utf8`: characters arrive in UTF-8; otherwise each byte is one ISO 8859-1 character.
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  // A sequence of the terminal's own description (starting with Esc), used where the
  // grammar knows no key for it.
  void AddSequence(std::string_view sequence, Key key);
  // The bytes as they arrived.
  void Feed(std::string_view bytes);
  // The next complete result, or nothing while the bytes held could still be the start
  // of a sequence. `idle`: no byte has come for the short delay, so a lone Esc is Esc
  // and a character cut short is refused. A sequence whose introducer has come (ESC [,
  // ESC O) is not settled by the delay: it is read to its final byte however late the
  // rest comes, then taken or dropped whole.
  std::optional<TerminalInput> Next(bool idle = false);
  // True while what is held waits for the short delay (a lone Esc, a cut character).
  bool Waiting() const { return !held_.empty() && !InSequence(); }
  // True while a begun sequence waits for the rest of its bytes, with no end in time. It
  // ends at its final byte, or at a byte no sequence holds (Esc, Enter, any other control
  // code, a character beyond ASCII): then it is dropped with a beep and that byte acts.
  bool InSequence() const;
  std::size_t HeldBytes() const { return held_.size(); }

  // A sequence longer than this is no key: it is dropped as its bytes arrive, up to its
  // final byte, so that a storm of bytes holds no more than this.
  static constexpr std::size_t kLongestSequence = 64;

 private:
  struct Parsed {
    std::size_t length = 0;                 // bytes taken; 0 = the sequence is not complete yet
    std::optional<TerminalInput> result;    // nothing: dropped without a beep
    bool skip_rest = false;                 // an over-long sequence goes on past the bytes held
  };
  Parsed ParseOne(bool idle) const;
  Parsed ParseEscape(bool idle) const;
  Parsed ParseCsi() const;
  Parsed ParseSs3() const;
  Parsed ParseChar(std::size_t at, bool idle, char32_t* ch) const;
  // A sequence whose parameters end at `end`: what it is when too long, not complete yet
  // or broken (nothing when a final byte stands there). `alone`: the key of Esc and the
  // introducer followed by a byte that cannot continue a sequence.
  std::optional<Parsed> Unfinished(std::size_t end, Key alone) const;
  // A whole sequence of `length` bytes: its meaning, else the terminal's own, else refused.
  Parsed Finished(std::size_t length, bool known, std::optional<TerminalInput> input) const;
  std::optional<Key> FromDescription(std::string_view sequence) const;

  bool utf8_;
  bool skipping_ = false;  // inside an over-long sequence, dropping up to its final byte
  std::string held_;
  std::vector<std::pair<std::string, Key>> described_;
};

}  // namespace velmora::kit::term
