#pragma once
// A record's track: the fixes of its slots in slot order, split into segments where slots
// carry no fix, and what a person asks of it (where, how far, how fast).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/area_reader.h"
#include "records/record.h"
#include "track/position_fix.h"

namespace tarvel::track {

struct TrackPoint {
    int32_t slot = 0;  // counted from 0 within the record
    Fix fix;
};

struct Track {
    std::vector<std::vector<TrackPoint>> segments;

    bool Empty() const { return segments.empty(); }
    size_t PointCount() const;
    // Appends the fix of slot `slot`; a slot that is not the one after the last point's
    // starts a new segment.
    void Add(int32_t slot, const Fix& fix);
};

struct TrackSummary {
    std::optional<Fix> first;
    std::optional<Fix> last;
    size_t points = 0;
    // Along each segment on the WGS-84 ellipsoid; a gap between segments is not guessed.
    double distanceMetres = 0;
    // From the first fix to the last.
    double durationSeconds = 0;
    // Of the speeds the recorder reported.
    std::optional<double> maxSpeedMps;
    std::optional<double> meanSpeedMps;
};
TrackSummary Summarise(const Track& track);

// The geodesic distance between two fixes on WGS-84, in metres.
double DistanceMetres(const Fix& a, const Fix& b);

// Reads the track of `record`: one sector a slot (its record service sector), in ring order
// from the record's first slot. A raised `stop` ends the reading early with what was read.
Track ReadTrack(records::AreaReader& reader, const records::TRecord& record, uint32_t ringSlots,
                const std::atomic<bool>* stop = nullptr);

// "53.36135° N, 6.50562° W" and "57.9 km/h", as the windows show them.
std::string PlaceText(const Fix& fix);
std::string SpeedText(double metresPerSecond);
// "12.4 km" or "850 m".
std::string DistanceText(double metres);

}  // namespace tarvel::track
