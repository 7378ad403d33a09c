/*
 * Finds the capital letter behind a key code, by the character alone when there is no scan code,
 * otherwise by scan code and character together.
 */
#include "kit/keys.h"

namespace velmora::kit {

char KeyLetter(Key key) {
  const uint8_t ch = KeyChar(key), scan = static_cast<uint8_t>(key >> 8);
  if (scan == 0) {
    if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 32);
    if (ch >= 'A' && ch <= 'Z') return static_cast<char>(ch);
    return 0;
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (scan == LetterScan(c) && (ch == 0 || ch == c - 'A' + 1 || ch == c || ch == c + 32)) return c;
  }
  return 0;
}

}  // namespace velmora::kit
