// The wall clock as one instant read once and broken down twice, as local time
// and as UTC, so that dates and their zone offsets always agree. The source is
// replaceable so tests can fix the instant and the zone.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

struct civil_time {
  int32_t year = 1970;
  int32_t month = 1;  // 1..12
  int32_t day = 1;    // 1..31
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

struct clock_reading {
  civil_time local;
  civil_time utc;
};

using clock_source = std::function<clock_reading()>;

// The current instant from the installed source, else from the system clock.
clock_reading read_clock();
// Replaces the source (an empty function restores the system's); returns the old one.
clock_source set_clock_source(clock_source source);
clock_reading system_clock_reading();

// Calendar arithmetic on the proleptic Gregorian calendar, no zones involved.
int64_t days_from_civil(int32_t year, int32_t month, int32_t day);
int64_t seconds_of(const civil_time& t);  // seconds since 1970-01-01 00:00:00 of the same calendar
civil_time civil_from_seconds(int64_t seconds);

// How far local time is ahead of UTC in the reading, in seconds (negative west of Greenwich).
int64_t utc_offset_seconds(const clock_reading& r);
// A reading of the UTC instant `unix_seconds` in a zone `offset_seconds` ahead of UTC.
clock_reading reading_at(int64_t unix_seconds, int64_t offset_seconds);

}  // namespace platform
