// The position text parser on any 64 bytes: a fix or none, and a fix is always a place on
// the globe at a real time, with a speed and course in range.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "track/position_fix.h"

using namespace tarvel;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t text[64] = {};
    std::memcpy(text, data, size < sizeof text ? size : sizeof text);
    const auto fix = track::ParsePositionText(text, sizeof text);
    if (!fix) {
        return 0;
    }
    if (!(std::fabs(fix->latitude) <= 90) || !(std::fabs(fix->longitude) <= 180)) {
        Fail("a fix off the globe");
    }
    // Two-digit years: 1980 to 2079.
    if (fix->utcMicros < 315'532'800'000'000 || fix->utcMicros >= 3'471'292'800'000'000) {
        Fail("a fix outside the years a text can name");
    }
    if ((fix->speedMps && !(*fix->speedMps >= 0)) ||
        (fix->courseDeg && !(*fix->courseDeg >= 0 && *fix->courseDeg <= 360))) {
        Fail("a speed or course out of range");
    }
    if (track::UtcText(fix->utcMicros).size() < 20 || track::Iso6709Text(*fix).empty()) {
        Fail("a fix without its texts");
    }
    return 0;
}
