/*
 * Checks the clock with a fake installed at a chosen date and time, and then with the real one.
 * The fake cases set a start, advance it by WaitMs or AdvanceFakeClock and compare what Today and
 * TimeOfDay derive from the stored day and milliseconds. The last case goes from real to fake and
 * back, checking that MonotonicMs does not fall.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  // The clock's state belongs to the whole process, so a fake left installed would reach the next
  // test.
  void TearDown() override { UseRealClock(); }
};

void ExpectDate(DosDate d, int year, int month, int day, int weekday) {
  EXPECT_EQ(d.year, year);
  EXPECT_EQ(d.month, month);
  EXPECT_EQ(d.day, day);
  EXPECT_EQ(d.weekday, weekday);
}

void ExpectTime(DosTime t, int hour, int minute, int second, int hundredths) {
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  EXPECT_EQ(t.hundredths, hundredths);
}

TEST_F(ClockTest, FakeClockRollsIntoTheNextYearWithItsWeekday) {
  UseFakeClock({2023, 12, 31, 9 /* ignored: derived from the date */}, {23, 59, 59, 50});
  EXPECT_TRUE(FakeClockInUse());
  ExpectDate(Today(), 2023, 12, 31, 0);  // a Sunday
  EXPECT_EQ(SecondsSinceMidnight(), 86399);
  uint64_t start = MonotonicMs();
  // 86,399,500 ms of the day plus 600 make 86,400,100: one day is carried and 100 ms, or 10
  // hundredths, remain.
  WaitMs(600);
  ExpectDate(Today(), 2024, 1, 1, 1);
  ExpectTime(TimeOfDay(), 0, 0, 0, 10);
  EXPECT_EQ(MonotonicMs() - start, 600u);
}

TEST_F(ClockTest, FakeClockKnowsLeapYearsAndLongAdvances) {
  struct Case {
    DosDate from;
    uint32_t ms;
    DosDate to;
  };
  const uint32_t kDay = 86'400'000;
  // Forty days are 3,456,000,000 ms, which fits uint32_t but not int32_t.
  const Case cases[] = {
      {{2024, 2, 28, 0}, kDay, {2024, 2, 29, 4}},
      {{2023, 2, 28, 0}, kDay, {2023, 3, 1, 3}},
      {{2000, 2, 28, 0}, kDay, {2000, 2, 29, 2}},
      {{2100 - 1, 12, 31, 0}, kDay, {2100, 1, 1, 5}},
      {{1980, 1, 1, 0}, 40 * kDay, {1980, 2, 10, 0}},
      {{2024, 4, 30, 0}, kDay + 1, {2024, 5, 1, 3}},
  };
  for (const Case& c : cases) {
    UseFakeClock(c.from, {0, 0, 0, 0});
    AdvanceFakeClock(c.ms);
    ExpectDate(Today(), c.to.year, c.to.month, c.to.day, c.to.weekday);
  }
  UseFakeClock({2024, 3, 10, 0}, {12, 30, 15, 0});
  for (int i = 0; i < 90; ++i) WaitMs(1000);
  ExpectTime(TimeOfDay(), 12, 31, 45, 0);
  EXPECT_EQ(SecondsSinceMidnight(), 12 * 3600 + 31 * 60 + 45);
}

TEST_F(ClockTest, RealClockLooksLikeADosClockAndStaysMonotonic) {
  DosDate d = Today();
  EXPECT_GE(d.year, 2020);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_LE(d.weekday, 6);
  DosTime t = TimeOfDay();
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.hundredths, 100);
  uint64_t before = MonotonicMs();
  WaitMs(20);
  EXPECT_GE(MonotonicMs() - before, 20u);

  UseFakeClock({2024, 1, 1, 1}, {8, 0, 0, 0});
  AdvanceFakeClock(3'600'000);
  uint64_t fake_now = MonotonicMs();
  EXPECT_GE(fake_now, before + 3'600'000);
  // The fake ran about an hour ahead, so removing it must add that lead to the real clock's
  // offset.
  UseRealClock();
  EXPECT_FALSE(FakeClockInUse());
  EXPECT_GE(MonotonicMs(), fake_now);
}

}  // namespace
}  // namespace velmora::platform
