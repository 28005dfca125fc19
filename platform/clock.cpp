/*
 * Reads the system time once and breaks it down as local time and UTC, unless an installed source
 * supplies the reading. The calendar functions convert between dates and day or second counts with
 * integer arithmetic alone, and the zone offset is the difference between the two halves of a
 * reading.
 */
#include "platform/clock.h"

#include <time.h>

#include "platform/replaceable.h"

namespace platform {

namespace {
replaceable<clock_source> g_clock_source;

civil_time from_tm(const tm& t) {
  // tm counts years from 1900 and months from 0.
  return civil_time{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}
}  // namespace

clock_reading system_clock_reading() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm local{}, utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  return clock_reading{from_tm(local), from_tm(utc)};
}

clock_reading read_clock() {
  clock_source s = g_clock_source.get();
  return s ? s() : system_clock_reading();
}

clock_source set_clock_source(clock_source source) { return g_clock_source.replace(std::move(source)); }

// Howard Hinnant's days-from-civil algorithm.
int64_t days_from_civil(int32_t year, int32_t month, int32_t day) {
  // The year is taken to start in March, which puts the leap day last; January and February belong
  // to the year before.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, 146097 days. For 1970-01-01, era 4 and day 135080 within it add up to
  // 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

int64_t seconds_of(const civil_time& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

civil_time civil_from_seconds(int64_t seconds) {
  // Rounds down for negative values too, keeping rest within 0 to 86399: second -1 is day -1 with
  // rest 86399, 23:59:59.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 January and
  // February.
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return civil_time{static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d),
                    static_cast<int32_t>(rest / 3600), static_cast<int32_t>(rest % 3600 / 60),
                    static_cast<int32_t>(rest % 60)};
}

int64_t utc_offset_seconds(const clock_reading& r) { return seconds_of(r.local) - seconds_of(r.utc); }

clock_reading reading_at(int64_t unix_seconds, int64_t offset_seconds) {
  return clock_reading{civil_from_seconds(unix_seconds + offset_seconds), civil_from_seconds(unix_seconds)};
}

}  // namespace platform
