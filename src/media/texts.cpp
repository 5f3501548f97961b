#include "media/texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvel {

std::string ByteSizeText(int64_t bytes) {
    static constexpr struct {
        int shift;
        const char* unit;
    } kUnits[] = {{30, "G"}, {20, "M"}, {10, "k"}};
    int64_t whole = bytes;
    int64_t rest = 0;
    int shift = 0;
    const char* unit = "";
    for (const auto& u : kUnits) {
        if (bytes >= (int64_t{1} << u.shift)) {
            shift = u.shift;
            whole = bytes >> u.shift;
            rest = bytes - (whole << u.shift);
            unit = u.unit;
            break;
        }
    }
    std::string text = std::to_string(whole);
    if (shift != 0) {
        // Three decimals of the fraction, truncated, trailing zeros dropped.
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", static_cast<int>((rest * 1000) >> shift));
        std::string d = digits;
        while (!d.empty() && d.back() == '0') {
            d.pop_back();
        }
        if (!d.empty()) {
            text += "." + d;
        }
    }
    return text + unit + "B";
}

std::string VersionText(const char* buildDate) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    size_t len = std::strlen(buildDate);
    int major = len > 0 ? buildDate[len - 1] - '0' : 0;
    int day = 0;
    if (len >= 6) {
        char dayText[3] = {buildDate[4], buildDate[5], 0};
        day = std::atoi(dayText[0] == ' ' ? dayText + 1 : dayText);
    }
    int month = 12;
    for (int i = 0; i < 12; ++i) {
        if (std::strstr(buildDate, kMonths[i])) {
            month = i;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d%s", major, month * 32 + day, "");
    return text;
}

}  // namespace tarvel
