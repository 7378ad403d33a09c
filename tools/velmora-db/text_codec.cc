/*
 * Converts record text to UTF-8 and back one character at a time, using the kit's CP437 table in
 * both directions. Writing cannot fail, while reading decodes a code point, refuses the kinds a
 * record must not hold, and only then looks up its byte. Code 0 bypasses the table both ways
 * through kNulSymbol. The first refusal ends the reading, so `cp437` then holds just the
 * characters before it.
 */
#include "tools/velmora-db/text_codec.h"

#include <cstdint>
#include <cstdio>

#include "kit/cp437.h"

namespace velmora::db {
namespace {

std::string CodePointName(char32_t ch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
  return buffer;
}

// Decodes one code point at `text[i]`, advancing `i`; false on any byte sequence that
// is not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& ch) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t extra = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ch = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    ch = lead & 0x1F, extra = 1, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // E2 90 80 gives 2, then 0x90, then 0x2400, which is above the minimum of 0x800 for three
    // bytes.
    ch = lead & 0x0F, extra = 2, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    ch = lead & 0x07, extra = 3, minimum = 0x10000;
  } else {
    return false;
  }
  // The caller keeps `i` below the size, so the subtraction cannot wrap; this stops a sequence cut
  // off by the end of the text.
  if (text.size() - i <= extra) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    ch = (ch << 6) | (next & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and F4 90 80
  // 80 to 0x110000.
  if (ch < minimum || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

}  // namespace

std::string Utf8FromRecordText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const auto code = static_cast<uint8_t>(c);
    kit::AppendUtf8(out, code == 0 ? kNulSymbol : kit::Cp437ToUnicode(code));
  }
  return out;
}

bool RecordTextFromUtf8(std::string_view text, std::string& cp437, std::string& reason) {
  cp437.clear();
  size_t i = 0;
  while (i < text.size()) {
    // Kept because decoding advances `i`, and the messages need the start of the character.
    const size_t at = i;
    char32_t ch = 0;
    if (!DecodeUtf8(text, i, ch)) {
      char buffer[80];
      std::snprintf(buffer, sizeof buffer, "is not valid UTF-8 (byte 0x%02X at byte %zu)",
                    static_cast<unsigned char>(text[at]), at + 1);
      reason = buffer;
      return false;
    }
    if (ch == 0) {
      reason = "holds a NUL byte";
      return false;
    }
    if (ch == '\n' || ch == '\r') {
      reason = "holds a line break";
      return false;
    }
    if (ch < 0x20 || ch == 0x7F) {
      reason = "holds the control character " + CodePointName(ch);
      return false;
    }
    if (ch == kNulSymbol) {
      cp437 += '\0';
      continue;
    }
    const auto code = kit::UnicodeToCp437(ch);
    if (!code) {
      reason = "holds " + CodePointName(ch) + " (" + std::string(text.substr(at, i - at)) + "), which CP437 lacks";
      return false;
    }
    cp437 += static_cast<char>(*code);
  }
  return true;
}

}  // namespace velmora::db
