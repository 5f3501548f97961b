#include "track/track_formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

namespace tarvel::track {
namespace {

std::string Number(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Degrees to 1e-7 (about a centimetre), finer than the recorder's minutes to 1e-4.
std::string Degrees(double value) {
    return Number("%.7f", value);
}

double Rounded(double value, double scale) {
    return std::round(value * scale) / scale;
}

std::string Saved(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

pugi::xml_document NewXml() {
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    return doc;
}

void AddText(pugi::xml_node parent, const char* element, const std::string& text) {
    parent.append_child(element).text().set(text.c_str());
}

std::string Gpx(const Track& track, const std::string& name) {
    pugi::xml_document doc = NewXml();
    pugi::xml_node gpx = doc.append_child("gpx");
    gpx.append_attribute("version") = "1.1";
    gpx.append_attribute("creator") = "Tarvel";
    gpx.append_attribute("xmlns") = "http://www.topografix.com/GPX/1/1";
    gpx.append_attribute("xmlns:gpxtpx") =
        "http://www.garmin.com/xmlschemas/TrackPointExtension/v2";
    gpx.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    gpx.append_attribute("xsi:schemaLocation") =
        "http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd "
        "http://www.garmin.com/xmlschemas/TrackPointExtension/v2 "
        "http://www.garmin.com/xmlschemas/TrackPointExtensionv2.xsd";
    AddText(gpx.append_child("metadata"), "name", name);
    if (!track.Empty()) {
        pugi::xml_node trk = gpx.append_child("trk");
        AddText(trk, "name", name);
        for (const auto& segment : track.segments) {
            pugi::xml_node seg = trk.append_child("trkseg");
            for (const TrackPoint& p : segment) {
                pugi::xml_node pt = seg.append_child("trkpt");
                pt.append_attribute("lat") = Degrees(p.fix.latitude).c_str();
                pt.append_attribute("lon") = Degrees(p.fix.longitude).c_str();
                AddText(pt, "time", UtcText(p.fix.utcMicros));
                if (p.fix.speedMps || p.fix.courseDeg) {
                    pugi::xml_node ext =
                        pt.append_child("extensions").append_child("gpxtpx:TrackPointExtension");
                    // The schema's order: speed before course.
                    if (p.fix.speedMps) {
                        AddText(ext, "gpxtpx:speed", Number("%.3f", *p.fix.speedMps));
                    }
                    if (p.fix.courseDeg) {
                        AddText(ext, "gpxtpx:course", Number("%.2f", *p.fix.courseDeg));
                    }
                }
            }
        }
    }
    return Saved(doc);
}

std::string Kml(const Track& track, const std::string& name) {
    pugi::xml_document doc = NewXml();
    pugi::xml_node kml = doc.append_child("kml");
    kml.append_attribute("xmlns") = "http://www.opengis.net/kml/2.2";
    kml.append_attribute("xmlns:gx") = "http://www.google.com/kml/ext/2.2";
    pugi::xml_node document = kml.append_child("Document");
    AddText(document, "name", name);
    if (!track.Empty()) {
        pugi::xml_node placemark = document.append_child("Placemark");
        AddText(placemark, "name", name);
        pugi::xml_node multi = placemark.append_child("gx:MultiTrack");
        AddText(multi, "altitudeMode", "clampToGround");
        AddText(multi, "gx:interpolate", "0");
        for (const auto& segment : track.segments) {
            pugi::xml_node gxTrack = multi.append_child("gx:Track");
            // All the times first, then all the places, as the schema orders them.
            for (const TrackPoint& p : segment) {
                AddText(gxTrack, "when", UtcText(p.fix.utcMicros));
            }
            for (const TrackPoint& p : segment) {
                AddText(gxTrack, "gx:coord",
                        Degrees(p.fix.longitude) + " " + Degrees(p.fix.latitude) + " 0");
            }
        }
    }
    return Saved(doc);
}

std::string GeoJson(const Track& track, const std::string& name) {
    using Json = nlohmann::ordered_json;
    Json features = Json::array();
    for (size_t i = 0; i < track.segments.size(); ++i) {
        const auto& segment = track.segments[i];
        Json coordinates = Json::array();
        Json times = Json::array(), slots = Json::array(), speeds = Json::array(),
             courses = Json::array();
        for (const TrackPoint& p : segment) {
            coordinates.push_back({Rounded(p.fix.longitude, 1e7), Rounded(p.fix.latitude, 1e7)});
            times.push_back(UtcText(p.fix.utcMicros));
            slots.push_back(p.slot);
            speeds.push_back(p.fix.speedMps ? Json(Rounded(*p.fix.speedMps, 1e3)) : Json(nullptr));
            courses.push_back(p.fix.courseDeg ? Json(*p.fix.courseDeg) : Json(nullptr));
        }
        // A line needs two places; a segment of one fix is a point.
        Json geometry = segment.size() == 1
                            ? Json{{"type", "Point"}, {"coordinates", coordinates[0]}}
                            : Json{{"type", "LineString"}, {"coordinates", coordinates}};
        features.push_back({{"type", "Feature"},
                            {"geometry", geometry},
                            {"properties",
                             {{"name", name},
                              {"segment", i},
                              {"slots", slots},
                              {"coordTimes", times},
                              {"speed_mps", speeds},
                              {"course_deg", courses}}}});
    }
    Json collection = {{"type", "FeatureCollection"}, {"features", features}};
    return collection.dump(2) + "\n";
}

std::string Csv(const Track& track) {
    std::string text = "slot,time,latitude,longitude,speed_mps,course_deg\n";
    for (const auto& segment : track.segments) {
        for (const TrackPoint& p : segment) {
            text += std::to_string(p.slot) + "," + UtcText(p.fix.utcMicros) + "," +
                    Degrees(p.fix.latitude) + "," + Degrees(p.fix.longitude) + "," +
                    (p.fix.speedMps ? Number("%.3f", *p.fix.speedMps) : "") + "," +
                    (p.fix.courseDeg ? Number("%.2f", *p.fix.courseDeg) : "") + "\n";
        }
    }
    return text;
}

}  // namespace

std::optional<TrackFormat> TrackFormatNamed(const std::string& name) {
    if (name == "gpx") {
        return TrackFormat::Gpx;
    }
    if (name == "kml") {
        return TrackFormat::Kml;
    }
    if (name == "geojson") {
        return TrackFormat::GeoJson;
    }
    if (name == "csv") {
        return TrackFormat::Csv;
    }
    return std::nullopt;
}

const char* TrackFormatExtension(TrackFormat format) {
    switch (format) {
        case TrackFormat::Gpx:
            return ".gpx";
        case TrackFormat::Kml:
            return ".kml";
        case TrackFormat::GeoJson:
            return ".geojson";
        case TrackFormat::Csv:
            return ".csv";
    }
    return "";
}

std::string TrackDocument(const Track& track, TrackFormat format, const std::string& name) {
    switch (format) {
        case TrackFormat::Gpx:
            return Gpx(track, name);
        case TrackFormat::Kml:
            return Kml(track, name);
        case TrackFormat::GeoJson:
            return GeoJson(track, name);
        case TrackFormat::Csv:
            return Csv(track);
    }
    return {};
}

base::Outcome WriteTrackFile(const std::string& path, const Track& track, TrackFormat format,
                             const std::string& name) {
    const std::string text = TrackDocument(track, format, name);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string temporary = dir + "/.trackXXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    auto failed = [&](int error) {
        return base::Outcome::Failure("The track could not be written.", error,
                                      path + ": " + std::strerror(error));
    };
    if (fd < 0) {
        return failed(errno);
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    int error = done == text.size() ? 0 : (errno != 0 ? errno : EIO);
    // Readable by all, as the movie beside it, not mkstemp's owner-only mode.
    if (error == 0 && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failed(error);
    }
    return base::Outcome::Success(path);
}

}  // namespace tarvel::track
