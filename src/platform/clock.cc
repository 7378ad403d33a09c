// The real clock reads local time; the fake one keeps a day number and the
// milliseconds of that day, which waits advance (carrying into the next days).

#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace velmora::platform {
namespace {

constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;

// Owned here: set by UseFakeClock, advanced by WaitMs and AdvanceFakeClock.
struct FakeClock {
  bool in_use = false;
  int64_t day = 0;         // days since 1970-01-01
  int64_t ms_of_day = 0;   // 0 .. kMsPerDay - 1
  uint64_t monotonic = 0;  // MonotonicMs() while the fake clock is in use
};
FakeClock fake;
// Added to the steady clock so that MonotonicMs never goes back when the fake clock,
// which may have run ahead, is removed.
uint64_t monotonic_offset = 0;

uint64_t SteadyMs() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

DosDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  const int64_t weekday = ((z - 719468) % 7 + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  return DosDate{static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d),
                 static_cast<uint8_t>(weekday)};
}

struct LocalNow {
  struct tm tm;
  long hundredths;
};

LocalNow ReadLocalTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalNow now{};
  localtime_r(&ts.tv_sec, &now.tm);
  now.hundredths = ts.tv_nsec / 10'000'000;
  return now;
}

}  // namespace

DosDate Today() {
  if (fake.in_use) return CivilFromDays(fake.day);
  LocalNow now = ReadLocalTime();
  return DosDate{static_cast<uint16_t>(now.tm.tm_year + 1900), static_cast<uint8_t>(now.tm.tm_mon + 1),
                 static_cast<uint8_t>(now.tm.tm_mday), static_cast<uint8_t>(now.tm.tm_wday)};
}

DosTime TimeOfDay() {
  if (fake.in_use) {
    int64_t ms = fake.ms_of_day;
    return DosTime{static_cast<uint8_t>(ms / 3'600'000), static_cast<uint8_t>(ms / 60'000 % 60),
                   static_cast<uint8_t>(ms / 1000 % 60), static_cast<uint8_t>(ms / 10 % 100)};
  }
  LocalNow now = ReadLocalTime();
  // A leap second (tm_sec 60) is shown as 59, the last second DOS could name.
  int second = now.tm.tm_sec > 59 ? 59 : now.tm.tm_sec;
  return DosTime{static_cast<uint8_t>(now.tm.tm_hour), static_cast<uint8_t>(now.tm.tm_min),
                 static_cast<uint8_t>(second), static_cast<uint8_t>(now.hundredths)};
}

int32_t SecondsSinceMidnight() {
  DosTime t = TimeOfDay();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

void WaitMs(uint32_t ms) {
  if (fake.in_use) {
    AdvanceFakeClock(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t MonotonicMs() {
  if (fake.in_use) return fake.monotonic;
  return SteadyMs() + monotonic_offset;
}

// The weekday given is ignored: the fake clock derives it from the date.
void UseFakeClock(DosDate date, DosTime time) {
  uint64_t now = MonotonicMs();
  fake.in_use = true;
  fake.day = DaysFromCivil(date.year, date.month, date.day);
  fake.ms_of_day = ((time.hour * 60LL + time.minute) * 60 + time.second) * 1000 + time.hundredths * 10LL;
  fake.ms_of_day %= kMsPerDay;
  fake.monotonic = now;
}

void AdvanceFakeClock(uint32_t ms) {
  if (!fake.in_use) return;
  int64_t total = fake.ms_of_day + ms;
  fake.day += total / kMsPerDay;
  fake.ms_of_day = total % kMsPerDay;
  fake.monotonic += ms;
}

void UseRealClock() {
  if (!fake.in_use) return;
  fake.in_use = false;
  uint64_t real = SteadyMs() + monotonic_offset;
  if (fake.monotonic > real) monotonic_offset += fake.monotonic - real;
}

bool FakeClockInUse() { return fake.in_use; }

}  // namespace velmora::platform
