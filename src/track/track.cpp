#include "track/track.h"

#include <GeographicLib/Geodesic.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvel::track {

size_t Track::PointCount() const {
    size_t n = 0;
    for (const auto& segment : segments) {
        n += segment.size();
    }
    return n;
}

void Track::Add(int32_t slot, const Fix& fix) {
    if (segments.empty() || segments.back().back().slot + 1 != slot) {
        segments.emplace_back();
    }
    segments.back().push_back({slot, fix});
}

double DistanceMetres(const Fix& a, const Fix& b) {
    double metres = 0;
    GeographicLib::Geodesic::WGS84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude,
                                             metres);
    return metres;
}

TrackSummary Summarise(const Track& track) {
    TrackSummary s;
    double speedSum = 0;
    size_t speeds = 0;
    for (const auto& segment : track.segments) {
        for (size_t i = 0; i < segment.size(); ++i) {
            const Fix& fix = segment[i].fix;
            if (i > 0) {
                s.distanceMetres += DistanceMetres(segment[i - 1].fix, fix);
            }
            if (fix.speedMps) {
                s.maxSpeedMps = std::max(s.maxSpeedMps.value_or(0.0), *fix.speedMps);
                speedSum += *fix.speedMps;
                ++speeds;
            }
        }
        s.points += segment.size();
    }
    if (!track.Empty()) {
        s.first = track.segments.front().front().fix;
        s.last = track.segments.back().back().fix;
        s.durationSeconds = static_cast<double>(s.last->utcMicros - s.first->utcMicros) / 1e6;
    }
    if (speeds > 0) {
        s.meanSpeedMps = speedSum / static_cast<double>(speeds);
    }
    return s;
}

Track ReadTrack(records::AreaReader& reader, const records::TRecord& record, uint32_t ringSlots,
                const std::atomic<bool>* stop) {
    Track track;
    if (ringSlots == 0) {
        return track;
    }
    const int32_t n = records::RecordSlotCount(record);
    int64_t slot = record.bss_index;
    card::ServiceSector buffer;
    for (int32_t i = 0; i < n && !(stop && stop->load()); ++i) {
        bool isServiceSector = false;
        if (reader.ReadSlotServiceSector(slot, buffer, &isServiceSector) && isServiceSector) {
            if (const auto fix = FixOf(buffer)) {
                track.Add(i, *fix);
            }
        }
        if (++slot >= ringSlots) {
            slot -= ringSlots;
        }
    }
    return track;
}

std::string PlaceText(const Fix& fix) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f\u00b0 %c, %.5f\u00b0 %c", std::fabs(fix.latitude),
                  fix.latitude < 0 ? 'S' : 'N', std::fabs(fix.longitude),
                  fix.longitude < 0 ? 'W' : 'E');
    return text;
}

std::string SpeedText(double metresPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f km/h", metresPerSecond * 3.6);
    return text;
}

std::string DistanceText(double metres) {
    char text[32];
    if (metres < 1000) {
        std::snprintf(text, sizeof text, "%.0f m", metres);
    } else {
        std::snprintf(text, sizeof text, "%.1f km", metres / 1000);
    }
    return text;
}

}  // namespace tarvel::track
