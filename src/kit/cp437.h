// CP437, the code page of every cell and every record string, and its mapping to
// Unicode. The table is our own: the system converters give control codes for bytes
// 0x01-0x1F and 0x7F, where the screen shows glyphs. Conversion never fails: a
// character without a CP437 twin becomes '?' (or is reported, where a caller asks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::kit {

// The Unicode code point that CP437 byte `code` shows on screen (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t code);

// The CP437 byte for a code point, or nothing when CP437 has no such character.
std::optional<uint8_t> UnicodeToCp437(char32_t ch);

// A plain-ASCII stand-in for a CP437 glyph, for terminals whose locale cannot show
// Unicode: line drawing becomes + - |, shades and blocks #, everything else '?'.
char Cp437ToAscii(uint8_t code);

// UTF-8 text to CP437 bytes ('?' for what CP437 lacks), and back.
std::string Cp437FromUtf8(std::string_view utf8);
std::string Utf8FromCp437(std::string_view cp437);

// Appends the UTF-8 form of `ch` to `out`.
void AppendUtf8(std::string& out, char32_t ch);

inline namespace literals {
// "┤ Message ├"_cp: a text written in the source as UTF-8, as CP437 bytes.
inline std::string operator""_cp(const char* text, std::size_t length) {
  return Cp437FromUtf8(std::string_view(text, length));
}
}  // namespace literals

}  // namespace velmora::kit
