// The position text parser over a table of texts the recorder writes or a damaged card may
// hold, and what a track makes of its fixes.

#include <gtest/gtest.h>

#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "track/position_fix.h"
#include "track/track.h"
#include "track/track_formats.h"

using namespace tarvel::track;

namespace {

// The card's 64 bytes: the text, then zeros.
std::vector<uint8_t> Field(const std::string& text) {
    std::vector<uint8_t> bytes(64, 0);
    std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), 64));
    return bytes;
}

// `body` with the checksum a receiver of `talker` puts behind it.
std::string Checked(const std::string& talker, const std::string& body) {
    uint8_t sum = 0;
    for (char c : talker + "RMC" + body) {
        sum ^= static_cast<uint8_t>(c);
    }
    char star[8];
    std::snprintf(star, sizeof star, "*%02X", sum);
    return body + star;
}

struct Case {
    const char* what;
    std::string text;
    bool fix;
    const char* time = nullptr;
    double latitude = 0, longitude = 0;
};

}  // namespace

TEST(PositionText, Table) {
    const std::string receiver = ",123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    const std::vector<Case> cases = {
        {"a receiver's sentence with its checksum", receiver + "*6A", true, "1994-03-23T12:35:19Z",
         48.1173, 11.516666667},
        {"a checksum that matches no talker", receiver + "*6B", false},
        {"another talker", Checked("GN", receiver), true, "1994-03-23T12:35:19Z", 48.1173,
         11.516666667},
        {"no checksum", receiver, true, "1994-03-23T12:35:19Z", 48.1173, 11.516666667},
        {"south and west, fraction kept", ",225446.25,A,4916.45,S,12311.12,W,000.5,054.7,191194,,",
         true, "1994-11-19T22:54:46.250Z", -49.274166667, -123.185333333},
        {"speed and course empty", ",092701.000,A,5321.6802,N,00630.3372,W,,,031015,,,A", true,
         "2015-10-03T09:27:01Z", 53.36133667, -6.50562},
        {"the year's last second", ",235959.5,A,0000.000,N,00000.000,E,1,1,311299", true,
         "1999-12-31T23:59:59.500Z", 0, 0},
        {"the next year's first", ",000000,A,0000.000,N,00000.000,E,1,1,010100", true,
         "2000-01-01T00:00:00Z", 0, 0},
        {"29 February of a leap year", ",120000,A,1000.000,N,01000.000,E,,,290200", true,
         "2000-02-29T12:00:00Z", 10, 10},
        {"all 64 bytes, ended by the checksum",
         Checked("GP", ",092701.000,A,5321.6802,N,00630.3372,W,0.02,131.66,031015,,,A"), true,
         "2015-10-03T09:27:01Z", 53.36133667, -6.50562},
        {"status V", ",123519,V,4807.038,N,01131.000,E,022.4,084.4,230394", false},
        {"mode N", ",123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,,N", false},
        {"second 60", ",123560,A,4807.038,N,01131.000,E,022.4,084.4,230394", false},
        {"minutes 60", ",123519,A,4860.000,N,01131.000,E,022.4,084.4,230394", false},
        {"latitude past the pole", ",123519,A,9100.000,N,01131.000,E,022.4,084.4,230394", false},
        {"longitude past 180", ",123519,A,4807.038,N,18100.000,E,022.4,084.4,230394", false},
        {"month 13", ",123519,A,4807.038,N,01131.000,E,022.4,084.4,231394", false},
        {"30 February", ",123519,A,4807.038,N,01131.000,E,022.4,084.4,300294", false},
        {"garbled time", ",12a519,A,4807.038,N,01131.000,E,022.4,084.4,230394", false},
        {"hemisphere missing", ",123519,A,4807.038,,01131.000,E,022.4,084.4,230394", false},
        {"latitude empty", ",123519,A,,N,01131.000,E,022.4,084.4,230394", false},
        {"negative speed", ",123519,A,4807.038,N,01131.000,E,-2.4,084.4,230394", false},
        {"course past 360", ",123519,A,4807.038,N,01131.000,E,2.4,361,230394", false},
        {"date missing", ",123519,A,4807.038,N,01131.000,E,022.4,084.4", false},
        {"no leading comma", "123519,A,4807.038,N,01131.000,E,022.4,084.4,230394", false},
        {"junk after the checksum", receiver + "*6AXY", false},
        {"a control character", ",123519,A,4807.038,N,01131.000,E,022.4,084.4,230394\x01", false},
        {"zeros", std::string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Field(c.text);
        const auto fix = ParsePositionText(bytes.data(), bytes.size());
        ASSERT_EQ(fix.has_value(), c.fix);
        if (fix) {
            EXPECT_EQ(UtcText(fix->utcMicros), c.time);
            EXPECT_NEAR(fix->latitude, c.latitude, 1e-8);
            EXPECT_NEAR(fix->longitude, c.longitude, 1e-8);
        }
    }
    // 64 bytes of 0xFF, and a text that runs to the end with neither terminator nor checksum.
    const std::vector<uint8_t> erased(64, 0xFF);
    EXPECT_FALSE(ParsePositionText(erased.data(), erased.size()));
    std::string unterminated = ",123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,";
    unterminated.resize(64, '0');
    EXPECT_FALSE(ParsePositionText(reinterpret_cast<const uint8_t*>(unterminated.data()), 64));
}

TEST(PositionText, SpeedCourseAndPlaceText) {
    const auto bytes = Field(",123519,A,4807.038,N,01131.000,W,022.4,084.4,230394");
    const auto fix = ParsePositionText(bytes.data(), bytes.size());
    ASSERT_TRUE(fix);
    EXPECT_NEAR(*fix->speedMps, 22.4 * 1852 / 3600, 1e-9);
    EXPECT_DOUBLE_EQ(*fix->courseDeg, 84.4);
    EXPECT_EQ(Iso6709Text(*fix), "+48.1173-011.5167/");
}

TEST(Track, SegmentsAndSummary) {
    Track track;
    auto at = [](double lat, double lon, int64_t second, double speed) {
        Fix f;
        f.latitude = lat;
        f.longitude = lon;
        f.utcMicros = second * 1'000'000;
        f.speedMps = speed;
        return f;
    };
    // One degree of longitude on the equator, a slot without a fix, then a jump that is not
    // counted as travelled.
    track.Add(0, at(0, 0, 100, 10));
    track.Add(1, at(0, 1, 110, 30));
    track.Add(3, at(10, 10, 130, 20));
    ASSERT_EQ(track.segments.size(), 2u);
    EXPECT_EQ(track.PointCount(), 3u);
    const TrackSummary s = Summarise(track);
    EXPECT_NEAR(s.distanceMetres, 111319.491, 0.01);
    EXPECT_DOUBLE_EQ(s.durationSeconds, 30);
    EXPECT_DOUBLE_EQ(*s.maxSpeedMps, 30);
    EXPECT_DOUBLE_EQ(*s.meanSpeedMps, 20);
    EXPECT_EQ(s.points, 3u);

    // Every document names every fix, segment by segment; GPX and KML parse as XML.
    const std::string gpx = TrackDocument(track, TrackFormat::Gpx, "2015-10-03_09-05-00");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(gpx.c_str()));
    EXPECT_EQ(doc.select_nodes("/gpx/trk/trkseg").size(), 2u);
    EXPECT_EQ(doc.select_nodes("/gpx/trk/trkseg/trkpt").size(), 3u);
    ASSERT_TRUE(doc.load_string(TrackDocument(track, TrackFormat::Kml, "x").c_str()));
    EXPECT_EQ(doc.select_nodes("//gx:Track").size(), 2u);
    EXPECT_EQ(TrackDocument(track, TrackFormat::Csv, "x"),
              "slot,time,latitude,longitude,speed_mps,course_deg\n"
              "0,1970-01-01T00:01:40Z,0.0000000,0.0000000,10.000,\n"
              "1,1970-01-01T00:01:50Z,0.0000000,1.0000000,30.000,\n"
              "3,1970-01-01T00:02:10Z,10.0000000,10.0000000,20.000,\n");

    // No fix: documents without points that still parse.
    const Track none;
    ASSERT_TRUE(doc.load_string(TrackDocument(none, TrackFormat::Gpx, "x").c_str()));
    EXPECT_TRUE(doc.select_nodes("//trkpt").empty());
    EXPECT_NE(TrackDocument(none, TrackFormat::GeoJson, "x").find("\"features\": []"),
              std::string::npos);
}
