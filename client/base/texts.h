// Time, size and number texts of the client. No shared state: any thread may
// call them. Local time comes from the platform clock, so tests fix the zone;
// format_time64 reads the system's zone (TZ) instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace client {

// Seconds since 1970 as local "%Y-%m-%d %H:%M" (by the zone's rule at that
// instant); empty for a time before 1970 or after the year 3000.
std::u16string format_time64(int64_t seconds);
// The local "%Y-%m-%d %H:%M" of now (the time text of a new record).
std::u16string format_local_now();
// A service date such as "Wed, 20 Nov 2013 10:29:55 +0000", taken as UTC, as
// local "%d-%02d-%02d %02d:%02d"; empty when it is not such a date.
std::u16string http_date_to_local_text(std::u16string_view date);
// "12K", "1.5M", "512B" compact; "12 KB", "1.50 MB", "512 Bytes" otherwise.
std::u16string format_size_text(int64_t bytes, bool compact);
// The strict integer rules of stored values over 16-bit characters: leading
// white space is skipped but fails, an optional sign, then ASCII digits only;
// overflow fails with the limit on that side.
bool parse_int64_w(std::u16string_view text, int64_t& value);

}  // namespace client
