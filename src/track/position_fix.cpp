#include "track/position_fix.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace tarvel::track {
namespace {

bool AllDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

int Digits(std::string_view s) {
    int v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
    }
    return v;
}

// A plain decimal number: digits with at most one point, at least one digit before it.
// The digits before the point must number within [minInt, maxInt].
std::optional<double> Decimal(std::string_view s, size_t minInt, size_t maxInt) {
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
    if (whole.size() < minInt || whole.size() > maxInt || !AllDigits(whole) ||
        !AllDigits(fraction)) {
        return std::nullopt;
    }
    double value = 0;
    for (char c : whole) {
        value = value * 10 + (c - '0');
    }
    double scale = 0.1;
    for (char c : fraction) {
        value += (c - '0') * scale;
        scale /= 10;
    }
    return value;
}

// "ddmm.mmmm" or "dddmm.mmmm" with its hemisphere letter: signed degrees.
std::optional<double> Angle(std::string_view field, std::string_view hemisphere,
                            size_t degreeDigits, double maxDegrees, char positive, char negative) {
    const auto value = Decimal(field, 3, degreeDigits + 2);
    if (!value || hemisphere.size() != 1 ||
        (hemisphere[0] != positive && hemisphere[0] != negative)) {
        return std::nullopt;
    }
    const double degrees = std::floor(*value / 100);
    const double minutes = *value - degrees * 100;
    const double angle = degrees + minutes / 60;
    if (!(minutes < 60) || angle > maxDegrees) {
        return std::nullopt;
    }
    return hemisphere[0] == negative ? -angle : angle;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "ddmmyy": days since 1970; two-digit years from 80 on are the 1900s.
std::optional<int64_t> Date(std::string_view s) {
    if (s.size() != 6 || !AllDigits(s)) {
        return std::nullopt;
    }
    const int day = Digits(s.substr(0, 2));
    const int month = Digits(s.substr(2, 2));
    const int yy = Digits(s.substr(4, 2));
    const int year = yy < 80 ? 2000 + yy : 1900 + yy;
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return std::nullopt;
    }
    const int days = kDays[static_cast<size_t>(month - 1)] + (month == 2 && LeapYear(year));
    if (day < 1 || day > days) {
        return std::nullopt;
    }
    return DaysFromCivil(year, month, day);
}

// "hhmmss" or "hhmmss.sss": microseconds since midnight.
std::optional<int64_t> TimeOfDay(std::string_view s) {
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
    if (whole.size() != 6 || !AllDigits(whole) || !AllDigits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    const int h = Digits(whole.substr(0, 2));
    const int m = Digits(whole.substr(2, 2));
    const int sec = Digits(whole.substr(4, 2));
    if (h > 23 || m > 59 || sec > 59) {
        return std::nullopt;
    }
    int64_t micros = 0;
    int64_t scale = 100000;
    for (char c : fraction) {
        micros += (c - '0') * scale;
        scale /= 10;
    }
    return ((int64_t{h} * 60 + m) * 60 + sec) * 1'000'000 + micros;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The sentence's checksum is over "GPRMC" (or another talker's) and the text up to the star;
// the card keeps only the text from the comma on.
bool ChecksumMatches(std::string_view body, int expected) {
    uint8_t sum = 'R' ^ 'M' ^ 'C';
    for (char c : body) {
        sum ^= static_cast<uint8_t>(c);
    }
    for (const char* talker : {"GP", "GN", "GL", "GA", "GB"}) {
        if ((sum ^ static_cast<uint8_t>(talker[0]) ^ static_cast<uint8_t>(talker[1])) == expected) {
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> Fields(std::string_view s) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    for (;;) {
        const size_t comma = s.find(',', at);
        fields.push_back(s.substr(at, comma - at));
        if (comma == std::string_view::npos) {
            return fields;
        }
        at = comma + 1;
    }
}

}  // namespace

std::optional<Fix> ParsePositionText(const uint8_t* text, size_t length) {
    size_t end = length;
    bool terminated = false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c == 0 || c == '\r' || c == '\n') {
            end = i;
            terminated = true;
            break;
        }
        if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        }
    }
    std::string_view s(reinterpret_cast<const char*>(text), end);
    if (const size_t star = s.find('*'); star != std::string_view::npos) {
        if (s.size() != star + 3) {
            return std::nullopt;
        }
        const int high = HexDigit(s[star + 1]);
        const int low = HexDigit(s[star + 2]);
        if (high < 0 || low < 0 || !ChecksumMatches(s.substr(0, star), high * 16 + low)) {
            return std::nullopt;
        }
        s = s.substr(0, star);
        terminated = true;
    }
    if (!terminated || s.empty() || s[0] != ',') {
        return std::nullopt;
    }
    const std::vector<std::string_view> f = Fields(s.substr(1));
    // time, status, latitude, N/S, longitude, E/W, knots, course, date[, variation, E/W, mode]
    if (f.size() < 9 || f[1] != "A" || (f.size() > 11 && f[11] == "N")) {
        return std::nullopt;
    }
    const auto time = TimeOfDay(f[0]);
    const auto date = Date(f[8]);
    const auto latitude = Angle(f[2], f[3], 2, 90, 'N', 'S');
    const auto longitude = Angle(f[4], f[5], 3, 180, 'E', 'W');
    if (!time || !date || !latitude || !longitude) {
        return std::nullopt;
    }
    Fix fix;
    fix.utcMicros = *date * 86'400'000'000 + *time;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    if (!f[6].empty()) {
        const auto knots = Decimal(f[6], 1, 6);
        if (!knots) {
            return std::nullopt;
        }
        fix.speedMps = *knots * kMetresPerSecondPerKnot;
    }
    if (!f[7].empty()) {
        const auto course = Decimal(f[7], 1, 3);
        if (!course || *course > 360) {
            return std::nullopt;
        }
        fix.courseDeg = *course;
    }
    return fix;
}

std::optional<Fix> FixOf(const card::ServiceSector& ss) {
    return ParsePositionText(ss.data() + card::ServiceSector::kPositionOffset,
                             card::ServiceSector::kPositionSize);
}

std::string UtcText(int64_t utcMicros) {
    int64_t days = utcMicros / 86'400'000'000;
    int64_t micros = utcMicros % 86'400'000'000;
    if (micros < 0) {
        micros += 86'400'000'000;
        --days;
    }
    // Civil date from days since 1970 (the inverse of DaysFromCivil).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    const int64_t seconds = micros / 1'000'000;
    const int64_t fraction = micros % 1'000'000;
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                          static_cast<long long>(year), static_cast<long long>(month),
                          static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                          static_cast<long long>(seconds / 60 % 60),
                          static_cast<long long>(seconds % 60));
    if (fraction % 1000 == 0 && fraction != 0) {
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%03lld",
                           static_cast<long long>(fraction / 1000));
    } else if (fraction != 0) {
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%06lld",
                           static_cast<long long>(fraction));
    }
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "Z");
    return text;
}

std::string Iso6709Text(const Fix& fix) {
    char text[32];
    std::snprintf(text, sizeof text, "%+08.4f%+09.4f/", fix.latitude, fix.longitude);
    return text;
}

}  // namespace tarvel::track
