/*
 * Checks date and time pictures in both directions, mostly through tables of inputs with expected
 * results. The cases lean on the edges: midnight and noon, times outside one day, leap years, and
 * the turn from 1980 to 2079. The last test replaces the platform clock, which is shared state, so
 * it puts the real one back before it ends.
 */
#include "kit/datetime.h"

#include <gtest/gtest.h>

namespace velmora::kit {
namespace {

TEST(DateTime, TimePictureTwelveHourClock) {
  struct Case { int32_t seconds; const char* text; };
  // Seconds are dropped, not rounded: 59 still shows 12:00. 86460 wraps to 60 seconds past
  // midnight, and -60 counts back to 23:59.
  const Case cases[] = {{0, "12:00 am"},           {59, "12:00 am"},          {3600 + 5 * 60, "01:05 am"},
                        {12 * 3600, "12:00 pm"},   {13 * 3600 + 60, "01:01 pm"}, {86399, "11:59 pm"},
                        {86400 + 60, "12:01 am"},  {-60, "11:59 pm"}};
  for (const auto& c : cases) EXPECT_EQ(FormatTime(c.seconds, "hh:mm te"), c.text) << c.seconds;
  EXPECT_EQ(FormatTime(13 * 3600 + 5 * 60 + 7, "hh:mm:ss"), "13:05:07");
}

TEST(DateTime, ParseTime) {
  struct Case { const char* text; std::optional<int32_t> seconds; };
  // 12 am is hour 0 and 12 pm is hour 12, so 12:30 pm is 12 * 3600 + 1800 = 45000. A blank may
  // stand for the leading zero, but hours 0 and 13 are refused beside am or pm.
  const Case cases[] = {{"12:00 am", 0},      {"12:30 pm", 45000},   {"02:30 pm", 52200}, {"02:30 PM", 52200},
                        {" 9:15 am", 33300},  {"13:00 pm", {}},      {"00:10 am", {}},    {"01:60 am", {}},
                        {"01:05 xm", {}},     {"01:05 an", {}},      {"  :   am", {}},    {"01:05 a", {}}};
  for (const auto& c : cases) EXPECT_EQ(ParseTime(c.text, "hh:mm te"), c.seconds) << c.text;
}

TEST(DateTime, ParseDateChecksTheCalendar) {
  struct Case { const char* text; bool ok; };
  // 29 February passes for 1992 and 2000, which are leap years, and fails for 1993.
  const Case cases[] = {{"01/05/93", true},  {"02/29/92", true},  {"02/29/93", false}, {"02/29/00", true},
                        {"13/01/93", false}, {"00/10/93", false}, {"04/31/93", false}, {"12/31/79", true},
                        {"  /  /  ", false}, {"1/05/93", false},  {"01-05-93", false}, {"01/05/9 ", false}};
  for (const auto& c : cases) EXPECT_EQ(ParseDate(c.text, "mm/dd/yy").has_value(), c.ok) << c.text;
  EXPECT_EQ(ParseDate("12/31/79", "mm/dd/yy")->year, 2079);
  EXPECT_EQ(ParseDate("01/01/80", "mm/dd/yy")->year, 1980);
}

TEST(DateTime, FormatDateAndDayNumbers) {
  EXPECT_EQ(FormatDate(DosDate{1993, 1, 5, 2}, "mm/dd/yy"), "01/05/93");
  EXPECT_EQ(FormatDate(DosDate{2004, 11, 30, 2}, "dd.mm.yyyy"), "30.11.2004");
  // As text "12/30/92" sorts after "01/05/93"; the day numbers put them in time order.
  EXPECT_LT(*DateValue("12/30/92", "mm/dd/yy"), *DateValue("01/05/93", "mm/dd/yy"));
  EXPECT_EQ(*DateValue("03/01/92", "mm/dd/yy") - *DateValue("02/28/92", "mm/dd/yy"), 2);
  for (int32_t d : {0, 31, 365, 33000, 40000, 60000}) EXPECT_EQ(DateToDays(DaysToDate(d)), d);
  EXPECT_EQ(DaysToDate(*DateValue("01/05/93", "mm/dd/yy")).weekday, 2);  // a Tuesday
}

TEST(DateTime, TodayComesFromThePlatformClock) {
  platform::UseFakeClock(DosDate{1993, 2, 1, 1}, platform::DosTime{9, 41, 30, 0});
  EXPECT_EQ(TodayText("mm/dd/yy"), "02/01/93");
  EXPECT_EQ(NowSeconds(), 9 * 3600 + 41 * 60 + 30);
  platform::UseRealClock();
}

}  // namespace
}  // namespace velmora::kit
