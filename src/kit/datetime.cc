/*
 * Converts dates and times between numbers and text laid out by a picture such as "dd/mm/yyyy".
 * Formatting and parsing both walk the picture from left to right, so text and picture have the
 * same length. Dates also become a day count, which DateToDays and DaysToDate convert both ways
 * and from which the weekday is derived. Times are seconds since midnight. Only TodayText and
 * NowSeconds read the clock.
 */
#include "kit/datetime.h"

#include <cctype>

namespace velmora::kit {
namespace {

constexpr int32_t kSecondsPerDay = 24 * 60 * 60;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Fills from the last digit back, so short values get leading zeros and higher digits that do not
// fit are dropped; 5 in two digits gives 05.
void PutNumber(std::string& out, std::size_t at, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool StartsWith(std::string_view s, std::size_t at, std::string_view what) {
  return s.substr(at, what.size()) == what;
}

// Reads `digits` decimal digits at `at` (a leading blank counts as 0, as in " 9:05").
std::optional<int> ReadNumber(std::string_view text, std::size_t at, int digits) {
  int value = 0;
  // Set by the first digit. Blanks are accepted only before it and not in the last place, so " 9"
  // reads as 9 while "9 " is refused.
  bool any = false;
  for (int i = 0; i < digits; ++i) {
    const char c = text[at + static_cast<std::size_t>(i)];
    if (c >= '0' && c <= '9') { value = value * 10 + (c - '0'); any = true; }
    else if (c == ' ' && !any && i < digits - 1) continue;
    else return std::nullopt;
  }
  if (!any) return std::nullopt;
  return value;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string FormatDate(const DosDate& date, std::string_view picture) {
  std::string out(picture);
  for (std::size_t i = 0; i < picture.size();) {
    // The longer pattern goes first, or "yyyy" would be taken as two "yy" and 2024 would print as
    // 2424.
    if (StartsWith(picture, i, "yyyy")) { PutNumber(out, i, date.year, 4); i += 4; }
    else if (StartsWith(picture, i, "yy")) { PutNumber(out, i, date.year % 100, 2); i += 2; }
    else if (StartsWith(picture, i, "mm")) { PutNumber(out, i, date.month, 2); i += 2; }
    else if (StartsWith(picture, i, "dd")) { PutNumber(out, i, date.day, 2); i += 2; }
    else ++i;
  }
  return out;
}

std::string FormatTime(int32_t seconds, std::string_view picture) {
  // The remainder keeps the sign of a negative value, so -60 stays -60 and the next line turns it
  // into 86340, which is 23:59.
  seconds %= kSecondsPerDay;
  if (seconds < 0) seconds += kSecondsPerDay;
  const int hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  // Looked up ahead of the loop because hh usually comes before the t that changes how it prints.
  const bool twelve = picture.find_first_of("tT") != std::string_view::npos;
  std::string out(picture);
  for (std::size_t i = 0; i < picture.size();) {
    if (StartsWith(picture, i, "hh")) {
      PutNumber(out, i, twelve ? (hour % 12 == 0 ? 12 : hour % 12) : hour, 2);
      i += 2;
    } else if (StartsWith(picture, i, "mm")) { PutNumber(out, i, minute, 2); i += 2; }
    else if (StartsWith(picture, i, "ss")) { PutNumber(out, i, second, 2); i += 2; }
    else if (picture[i] == 't') { out[i] = hour < 12 ? 'a' : 'p'; ++i; }
    else if (picture[i] == 'T') { out[i] = hour < 12 ? 'A' : 'P'; ++i; }
    else if (picture[i] == 'e') { out[i] = 'm'; ++i; }
    else if (picture[i] == 'E') { out[i] = 'M'; ++i; }
    else ++i;
  }
  return out;
}

std::optional<DosDate> ParseDate(std::string_view text, std::string_view picture) {
  // Equal lengths keep every later index into text in range, since i is bounded by the picture
  // alone.
  if (text.size() != picture.size()) return std::nullopt;
  // -1 marks a part the picture did not supply; the check after the loop then refuses the date.
  int year = -1, month = -1, day = -1;
  for (std::size_t i = 0; i < picture.size();) {
    std::optional<int> v;
    if (StartsWith(picture, i, "yyyy")) {
      if (!(v = ReadNumber(text, i, 4))) return std::nullopt;
      year = *v; i += 4;
    } else if (StartsWith(picture, i, "yy")) {
      if (!(v = ReadNumber(text, i, 2))) return std::nullopt;
      // Two-digit years cover 1980 to 2079: 79 gives 2079 and 80 gives 1980.
      year = *v < 80 ? 2000 + *v : 1900 + *v; i += 2;
    } else if (StartsWith(picture, i, "mm")) {
      if (!(v = ReadNumber(text, i, 2))) return std::nullopt;
      month = *v; i += 2;
    } else if (StartsWith(picture, i, "dd")) {
      if (!(v = ReadNumber(text, i, 2))) return std::nullopt;
      day = *v; i += 2;
    } else {
      if (text[i] != picture[i]) return std::nullopt;
      ++i;
    }
  }
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  DosDate date{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day), 0};
  // The count is 0 on that Monday, so adding 1 makes Monday 1 and Sunday 0.
  date.weekday = static_cast<uint8_t>((DateToDays(date) + 1) % 7);  // 1 Jan 1900 was a Monday
  return date;
}

std::optional<int32_t> ParseTime(std::string_view text, std::string_view picture) {
  if (text.size() != picture.size()) return std::nullopt;
  const bool twelve = picture.find_first_of("tT") != std::string_view::npos;
  // Minutes and seconds may be absent from the picture and count as 0; the hour may not.
  int hour = -1, minute = 0, second = 0;
  bool pm = false;
  for (std::size_t i = 0; i < picture.size();) {
    std::optional<int> v;
    if (StartsWith(picture, i, "hh")) {
      if (!(v = ReadNumber(text, i, 2))) return std::nullopt;
      hour = *v; i += 2;
    } else if (StartsWith(picture, i, "mm")) {
      if (!(v = ReadNumber(text, i, 2))) return std::nullopt;
      minute = *v; i += 2;
    } else if (StartsWith(picture, i, "ss")) {
      if (!(v = ReadNumber(text, i, 2))) return std::nullopt;
      second = *v; i += 2;
    } else if (picture[i] == 't' || picture[i] == 'T') {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
      if (c != 'A' && c != 'P') return std::nullopt;
      pm = c == 'P'; ++i;
    } else if (picture[i] == 'e' || picture[i] == 'E') {
      if (std::toupper(static_cast<unsigned char>(text[i])) != 'M') return std::nullopt;
      ++i;
    } else {
      if (text[i] != picture[i]) return std::nullopt;
      ++i;
    }
  }
  if (minute > 59 || second > 59 || hour < 0) return std::nullopt;
  if (twelve) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // 12 becomes 0 before the afternoon is added: 12 am gives 0, 12 pm gives 12, 1 pm gives 13.
    hour = hour % 12 + (pm ? 12 : 0);
  } else if (hour > 23) {
    return std::nullopt;
  }
  return hour * 3600 + minute * 60 + second;
}

int32_t DateToDays(const DosDate& date) {
  int32_t days = 0;
  for (int y = 1900; y < date.year; ++y) days += IsLeap(y) ? 366 : 365;
  for (int m = 1; m < date.month; ++m) days += DaysInMonth(date.year, m);
  // The first of January 1900 is day 0, hence the 1 taken off; 1 March 1900 gives 31 + 28 + 1 - 1
  // = 59.
  return days + date.day - 1;
}

DosDate DaysToDate(int32_t days) {
  int year = 1900;
  if (days < 0) days = 0;
  while (days >= (IsLeap(year) ? 366 : 365)) days -= IsLeap(year++) ? 366 : 365;
  // Takes off whole months as the loop above took off whole years: 59 loses 31 and 28, leaving 0,
  // the first of March.
  int month = 1;
  while (days >= DaysInMonth(year, month)) days -= DaysInMonth(year, month++);
  DosDate date{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(days + 1), 0};
  date.weekday = static_cast<uint8_t>((DateToDays(date) + 1) % 7);
  return date;
}

std::optional<int32_t> DateValue(std::string_view text, std::string_view picture) {
  auto date = ParseDate(text, picture);
  if (!date) return std::nullopt;
  return DateToDays(*date);
}

std::string TodayText(std::string_view picture) { return FormatDate(platform::Today(), picture); }

int32_t NowSeconds() { return platform::SecondsSinceMidnight(); }

}  // namespace velmora::kit
