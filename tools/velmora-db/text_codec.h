// Record text (CP437 bytes) and CSV text (UTF-8), converted through the kit's CP437
// table so that every byte a record string can hold comes back unchanged. Code 0,
// which the screen shows as a blank, is written as U+2400 (the symbol for NUL) so it
// is not taken back as a blank. Reading refuses what a record cannot hold and says why.
#pragma once

#include <string>
#include <string_view>

namespace velmora::db {

inline constexpr char32_t kNulSymbol = 0x2400;

std::string Utf8FromRecordText(std::string_view cp437);

// The CP437 bytes of UTF-8 `text`, or false with `reason`: text that is not UTF-8, a
// control character (line breaks included: the caller splits lines first), the screen
// glyph of a control code (1 to 31 and 127: "←" would be stored as ESC and reach the
// printer as one), or a character CP437 lacks. So no outside text puts a control code
// into a record.
bool RecordTextFromUtf8(std::string_view text, std::string& cp437, std::string& reason);

// A value from outside as a message quotes it: in double quotes, at most `shown_bytes`
// bytes of it ("..." after them), every byte that is not printable ASCII (and every
// quote and backslash) written as \xHH, so that no file can put a control code, a C1
// control or a bidi override on the administrator's terminal.
std::string Quoted(std::string_view value, size_t shown_bytes = 24);

// A path as a message shows it in a command to run: as it is when it is plain, else in
// the shell's quotes ('...', or $'...' with \n and \xHH for bytes a terminal must not
// get), so that it can be copied into the shell whatever it holds.
std::string ShellWord(std::string_view path);

}  // namespace velmora::db
