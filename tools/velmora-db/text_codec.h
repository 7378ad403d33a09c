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
// control character (line breaks included: the caller splits lines first), or a
// character CP437 lacks.
bool RecordTextFromUtf8(std::string_view text, std::string& cp437, std::string& reason);

}  // namespace velmora::db
