// The clock: today's date, the time of day and millisecond waits, in the terms DOS gave
// them. Tests install a fake clock under which waits take no time and only advance it.
#pragma once

#include <cstdint>

namespace velmora::platform {

struct DosDate {
  uint16_t year;    // 1980..2099
  uint8_t month;    // 1..12
  uint8_t day;      // 1..31
  uint8_t weekday;  // 0 = Sunday
};

struct DosTime {
  uint8_t hour;       // 0..23
  uint8_t minute;     // 0..59
  uint8_t second;     // 0..59
  uint8_t hundredths; // 0..99
};

DosDate Today();
DosTime TimeOfDay();
// Seconds since midnight of TimeOfDay().
int32_t SecondsSinceMidnight();
// Waits `ms` milliseconds (advances the fake clock instead when one is installed).
void WaitMs(uint32_t ms);
// Milliseconds from an arbitrary fixed start; monotonic.
uint64_t MonotonicMs();

// A fake clock for tests: the date and time it shows, advanced only by WaitMs and
// AdvanceFakeClock.
void UseFakeClock(DosDate date, DosTime time);
void AdvanceFakeClock(uint32_t ms);
void UseRealClock();
bool FakeClockInUse();

}  // namespace velmora::platform
