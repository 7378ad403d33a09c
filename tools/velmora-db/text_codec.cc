/*
 * Converts text between a record's CP437 bytes and UTF-8, and renders outside strings for
 * messages. The conversion into a record goes one code point at a time: decode strictly, refuse
 * controls, look the character up in the kit's table, then test the resulting byte again. The
 * first refusal ends it with a reason, which borrows the quoting used for messages. No state is
 * kept between calls.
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
    // ASCII leaves extra and minimum at 0, so the loop below is skipped and one byte is consumed.
    ch = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    ch = lead & 0x1F, extra = 1, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    ch = lead & 0x0F, extra = 2, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    ch = lead & 0x07, extra = 3, minimum = 0x10000;
  } else {
    return false;
  }
  // The difference counts the lead byte too, so it must exceed extra; the caller guarantees i is
  // inside the text.
  if (text.size() - i <= extra) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    ch = (ch << 6) | (next & 0x3F);
  }
  // The lead ranges alone let some overlong forms through: E0 9F BF decodes to 0x7FF, below the
  // 0x800 minimum, and is refused here.
  if (ch < minimum || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

}  // namespace

// The limit counts input bytes, not output: 24 escaped bytes print as 96 characters.
std::string Quoted(std::string_view value, size_t shown_bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size() && i < shown_bytes; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  if (value.size() > shown_bytes) out += "...";
  return out + "\"";
}

std::string ShellWord(std::string_view path) {
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./+:,@%=").find(static_cast<char>(c)) != std::string_view::npos;
  };
  const auto printable = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
  // An empty path counts as not plain but printable, so it comes out as '' and remains a word.
  bool all_plain = !path.empty(), all_printable = true;
  for (char ch : path) {
    all_plain = all_plain && plain(static_cast<unsigned char>(ch));
    all_printable = all_printable && printable(static_cast<unsigned char>(ch));
  }
  if (all_plain) return std::string(path);
  std::string out;
  if (all_printable) {
    out = "'";
    // Single quotes cannot hold a single quote, so each one closes the string, adds an escaped
    // quote and reopens it: a'b becomes 'a'\''b'.
    for (char ch : path) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  }
  out = "$'";
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\'' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (printable(c)) {
      out += ch;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return out + "'";
}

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
    // Decoding moves i only on success, so the start is kept for the messages; "A" followed by FF
    // reports byte 2.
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
    // Must come before the table lookup, since the test on the resulting code below would refuse
    // 0.
    if (ch == kNulSymbol) {
      cp437 += '\0';
      continue;
    }
    const auto code = kit::UnicodeToCp437(ch);
    if (!code) {
      reason = "holds " + CodePointName(ch) + " (" + Quoted(text.substr(at, i - at)) + "), which CP437 lacks";
      return false;
    }
    // Tests the table's result, because a glyph's own code point has already passed the control
    // test above.
    if (*code < 0x20 || *code == 0x7F) {
      reason = "holds " + CodePointName(ch) + ", the screen glyph of the control code " + std::to_string(*code) +
               ", which a record may not hold";
      return false;
    }
    cp437 += static_cast<char>(*code);
  }
  return true;
}

}  // namespace velmora::db
