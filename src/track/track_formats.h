#pragma once
// A track as the documents other programs read: GPX 1.1 (speed and course in the Garmin
// TrackPointExtension v2), KML 2.2 (a gx:Track a segment), GeoJSON (a Feature a segment,
// coordinates [lon, lat]) and CSV. A track without fixes gives a valid, empty document.

#include <optional>
#include <string>

#include "base/outcome.h"
#include "track/track.h"

namespace tarvel::track {

enum class TrackFormat { Gpx, Kml, GeoJson, Csv };

// "gpx", "kml", "geojson", "csv".
std::optional<TrackFormat> TrackFormatNamed(const std::string& name);
// ".gpx", ".kml", ".geojson", ".csv".
const char* TrackFormatExtension(TrackFormat format);

// The document of `track`; `name` titles it (the record's date name).
std::string TrackDocument(const Track& track, TrackFormat format, const std::string& name);

// Writes the document into `path` whole or not at all: under a temporary name in the same
// directory, flushed, then renamed over `path`.
base::Outcome WriteTrackFile(const std::string& path, const Track& track, TrackFormat format,
                             const std::string& name);

}  // namespace tarvel::track
