// Dates and times through pictures. A date picture holds "mm", "dd" and "yy" (or
// "yyyy") among literal characters ("mm/dd/yy"); two-digit years are 1980..2079, the
// years DOS knew. A time picture holds "hh", "mm", "ss" and "te" for am/pm ("hh:mm te":
// 12-hour clock; without "t" the clock has 24 hours). Parsing never guesses: a text
// that does not fit its picture, or names no real date or time, gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace velmora::kit {

using platform::DosDate;

std::string FormatDate(const DosDate& date, std::string_view picture);
// Seconds since midnight; values outside one day are taken modulo a day.
std::string FormatTime(int32_t seconds, std::string_view picture);

std::optional<DosDate> ParseDate(std::string_view text, std::string_view picture);
// Seconds since midnight (seconds 0 when the picture has no "ss").
std::optional<int32_t> ParseTime(std::string_view text, std::string_view picture);

// Days since 1 January 1900 (a day number that orders dates in time), and back.
int32_t DateToDays(const DosDate& date);
DosDate DaysToDate(int32_t days);
// The day number of a text in its picture, or nothing when it is not a date.
std::optional<int32_t> DateValue(std::string_view text, std::string_view picture);

int DaysInMonth(int year, int month);

// Today and now, formatted (through the platform clock, fake in tests).
std::string TodayText(std::string_view picture);
int32_t NowSeconds();

}  // namespace velmora::kit
