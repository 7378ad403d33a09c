// PC key codes: scan code x 256 + character, as the BIOS reported them. Every key the
// kit reads, from the terminal or from a test script, arrives in this form. Typed
// characters carry no scan code: a printable key is its CP437 byte (0x20..0xFF).
#pragma once

#include <cstdint>
#include <string>

namespace velmora::kit {

using Key = uint16_t;

inline constexpr Key kNoKey = 0;

inline constexpr Key kF1 = 0x3B00, kF2 = 0x3C00, kF3 = 0x3D00, kF4 = 0x3E00, kF5 = 0x3F00,
                     kF6 = 0x4000, kF7 = 0x4100, kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400,
                     kF11 = 0x8500, kF12 = 0x8600;
inline constexpr Key kShiftF1 = 0x5400, kCtrlF1 = 0x5E00, kAltF1 = 0x6800;  // + n-1 scan for Fn

inline constexpr Key kEnter = 0x1C0D;
inline constexpr Key kCtrlEnter = 0x1C0A;
inline constexpr Key kEsc = 0x011B;
inline constexpr Key kTab = 0x0F09;
inline constexpr Key kShiftTab = 0x0F00;
inline constexpr Key kBackspace = 0x0E08;
inline constexpr Key kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00;
inline constexpr Key kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900, kPgDn = 0x5100;
inline constexpr Key kIns = 0x5200, kDel = 0x5300;
inline constexpr Key kCtrlLeft = 0x7300, kCtrlRight = 0x7400, kCtrlHome = 0x7700, kCtrlEnd = 0x7500;
inline constexpr Key kCtrlPgUp = 0x8400, kCtrlPgDn = 0x7600;
inline constexpr Key kCtrlUp = 0x8D00, kCtrlDown = 0x9100;

// The scan code of a letter key, 'A'..'Z'.
constexpr uint8_t LetterScan(char letter) {
  constexpr uint8_t kScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                  0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                  0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  const char up = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
  return (up >= 'A' && up <= 'Z') ? kScans[up - 'A'] : 0;
}

// Ctrl+letter, e.g. CtrlKey('K') = 0x250B.
constexpr Key CtrlKey(char letter) {
  const char up = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
  return static_cast<Key>(LetterScan(up) << 8 | (up - 'A' + 1));
}

// Alt+letter: the scan code alone.
constexpr Key AltKey(char letter) { return static_cast<Key>(LetterScan(letter) << 8); }

// Function key n (1..12), alone or with Shift, Ctrl or Alt.
constexpr Key FKey(int n) { return n <= 10 ? static_cast<Key>((0x3A + n) << 8) : static_cast<Key>((0x85 + n - 11) << 8); }
constexpr Key ShiftFKey(int n) { return n <= 10 ? static_cast<Key>((0x53 + n) << 8) : static_cast<Key>((0x87 + n - 11) << 8); }
constexpr Key CtrlFKey(int n) { return n <= 10 ? static_cast<Key>((0x5D + n) << 8) : static_cast<Key>((0x89 + n - 11) << 8); }
constexpr Key AltFKey(int n) { return n <= 10 ? static_cast<Key>((0x67 + n) << 8) : static_cast<Key>((0x8B + n - 11) << 8); }

// A typed character (CP437 byte 0x20..0xFF).
constexpr Key CharKey(uint8_t ch) { return ch; }

// True for a typed character: no scan code and a printable byte.
constexpr bool IsCharKey(Key key) { return (key >> 8) == 0 && (key & 0xFF) >= 0x20; }
constexpr uint8_t KeyChar(Key key) { return static_cast<uint8_t>(key & 0xFF); }

// The letter a Ctrl+letter, Alt+letter or plain letter key stands for ('A'..'Z'), or 0.
// Two-key sequences match their second key through it, so that Ctrl-K D, Ctrl-K d and
// Ctrl-K Ctrl-D are one command.
char KeyLetter(Key key);

// The name a key is known by: "F2", "Ctrl+Enter", "Ctrl-K", "Shift-Tab", "Ctrl-PgUp",
// "Alt-X"; a typed character is itself ("+"), the blank "Space"; any other code
// "key 0xNNNN".
std::string KeyName(Key key);

}  // namespace velmora::kit
