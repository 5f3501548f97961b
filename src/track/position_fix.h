#pragma once
// The recorder's position: every slot's record service sector carries, at bytes 448..511,
// the fields of an NMEA 0183 RMC sentence from the comma before the time field on
// (",hhmmss.ss,A,ddmm.mmmm,N,dddmm.mmmm,E,knots,course,ddmmyy,..."). A text that is not a
// clean, valid fix gives no fix: a missing position is better than a wrong one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "card/service_sector.h"

namespace tarvel::track {

struct Fix {
    // UTC, microseconds since 1970-01-01 (the text's fraction of a second kept).
    int64_t utcMicros = 0;
    double latitude = 0;   // degrees, negative south
    double longitude = 0;  // degrees, negative west
    std::optional<double> speedMps;
    std::optional<double> courseDeg;
};

// The fix of a position text of up to `length` bytes; nothing when the status is not A, a
// field is empty, malformed or out of range, the text has no terminator (a NUL, CR or LF, or
// the end of a "*hh" checksum), or a checksum is present and matches none of the usual
// talkers ("GPRMC", "GNRMC", "GLRMC", "GARMC", "GBRMC").
std::optional<Fix> ParsePositionText(const uint8_t* text, size_t length);
// The fix of a record service sector.
std::optional<Fix> FixOf(const card::ServiceSector& ss);

// "2015-10-03T09:27:01.250Z": ISO 8601 UTC, with milliseconds only where there are any.
std::string UtcText(int64_t utcMicros);
// ISO 6709 place text, as movies carry it: "+53.3613-006.5056/".
std::string Iso6709Text(const Fix& fix);

inline constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

}  // namespace tarvel::track
