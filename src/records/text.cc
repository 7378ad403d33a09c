/*
 * ASCII-only upper-casing, a prefix match built on it that ignores case, and fitting text to a
 * fixed width.
 */
#include <algorithm>
#include <string>

#include "records/records.h"

namespace velmora::records {

std::string UpperText(std::string_view s) {
  std::string upper(s);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string FitText(std::string_view s, int n) {
  // A negative width counts as 0 and gives an empty string; a width of 7 pads "Smith" with two
  // blanks.
  const size_t width = static_cast<size_t>(std::max(n, 0));
  std::string fitted(s.substr(0, std::min(s.size(), width)));
  fitted.resize(width, ' ');
  return fitted;
}

bool StartsWithText(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return true;
  return UpperText(text).starts_with(UpperText(pattern));
}

}  // namespace velmora::records
