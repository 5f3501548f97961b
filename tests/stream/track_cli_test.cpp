// tarvel-cli track and the positions of converted movies, on a card written by the
// simulator (a moving track with slots without a fix), read back by programs this project
// did not write: gpsbabel for GPX and KML, ffprobe for the movie.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mp4/tag_reader.h"
#include "recsim/recsim_test_util.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

// Puts the program's path, TARVEL_CLI, in front of the arguments and runs it through test::Run, so
// each result carries the exit code and the captured standard output and error that the tests
// check.
RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), TARVEL_CLI);
    return test::Run(args);
}

// A point in degrees, latitude first; GeoJSON's [longitude, latitude] pairs are swapped into this
// order before any comparison.
struct Place {
    double latitude, longitude;
};

// std::getline drops a trailing newline without making an empty last line, so "header\n" gives one
// line and the count at the first test stays header plus fixes.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits on every comma with no quoting; a trailing empty field after the last comma is not
// returned.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) {
        cells.push_back(cell);
    }
    return cells;
}

// The places of a CSV whose header names "latitude" and "longitude" (any case).
std::vector<Place> CsvPlaces(const std::string& text) {
    const auto lines = Lines(text);
    std::vector<Place> places;
    if (lines.empty()) {
        return places;
    }
    // Splits and lowercases the header again for each name, so "Latitude" from gpsbabel's unicsv
    // matches too; a missing column records a failure and falls back to column 0 so the rows still
    // parse.
    auto column = [&](const char* name) {
        const auto header = Cells(lines[0]);
        for (size_t i = 0; i < header.size(); ++i) {
            std::string h = header[i];
            for (char& c : h) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (h == name) {
                return i;
            }
        }
        ADD_FAILURE() << "no column " << name << " in " << lines[0];
        return size_t{0};
    };
    const size_t lat = column("latitude"), lon = column("longitude");
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto cells = Cells(lines[i]);
        // cells.at throws std::out_of_range on a row shorter than the header, and std::stod throws
        // on text that is not a number, so either ends the test.
        places.push_back({std::stod(cells.at(lat)), std::stod(cells.at(lon))});
    }
    return places;
}

// Pairs the points in order; 2e-6 degrees, about 0.2 m of latitude, absorbs the digits a format
// rounds away.
void ExpectSamePlaces(const std::vector<Place>& a, const std::vector<Place>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].latitude, b[i].latitude, 2e-6) << what << " point " << i;
        EXPECT_NEAR(a[i].longitude, b[i].longitude, 2e-6) << what << " point " << i;
    }
}

class TrackCliTest : public testing::Test {
  protected:
    // Record 0 has nine slots, the seventh without a fix; record 1 has two slots and no fix at
    // all.
    void SetUp() override {
        card_ = test::MakeFatCard(dir_, "card.img", 8192);
        auto recorder = test::OpenRecorder(card_);
        recsim::RecordSpec params;
        params.media = recsim::SharedMedia(352, 288);
        params.firstSlot = 3;
        params.slots = 9;  // slot 6 has no fix: two segments
        ASSERT_TRUE(recorder->WriteRecord(params));
        params.firstSlot = 20;
        params.slots = 2;
        // The spec is reused, so record 1 keeps the media; only the day changes, which gives it
        // the 2015-10-04 name the conversion test expects.
        params.day = 4;
        params.noFixEvery = 1;  // no slot has a fix
        ASSERT_TRUE(recorder->WriteRecord(params));
        fs::create_directory(out_);
    }
    // Saves a document under the temporary directory and returns its path, since gpsbabel reads
    // its input from a file.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_ / name;
        std::ofstream(path) << text;
        return path;
    }
    test::TempDir dir_;
    std::string card_;
    // Initialised from dir_, which is declared before it and so already exists.
    std::string out_ = dir_ / "out";
};

TEST_F(TrackCliTest, EveryFormatNamesTheSamePlacesAndTheCardIsUnchanged) {
    if (!test::OnPath("gpsbabel")) {
        GTEST_SKIP() << "gpsbabel is not installed";
    }
    // The digest taken before any command and compared at the end shows that track and list leave
    // the card image untouched.
    const std::string before = test::FileDigest(card_);
    const RunResult csv = Cli({"track", card_, "--record", "0", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const auto lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 9u);  // the header and 8 fixes
    EXPECT_EQ(lines[0], "slot,time,latitude,longitude,speed_mps,course_deg");
    EXPECT_EQ(Cells(lines[6])[0], "5");
    EXPECT_EQ(Cells(lines[7])[0], "7");  // slot 6 has no fix
    EXPECT_EQ(Cells(lines[1])[1].substr(0, 17), "2015-10-03T09:05:");
    const std::vector<Place> places = CsvPlaces(csv.out);
    // The simulator drives north-east from its start.
    EXPECT_NEAR(places.front().latitude, 53.3613, 0.01);
    EXPECT_GT(places.back().latitude, places.front().latitude);
    EXPECT_GT(places.back().longitude, places.front().longitude);

    for (const char* format : {"gpx", "kml"}) {
        SCOPED_TRACE(format);
        const RunResult doc = Cli({"track", card_, "--record", "0", "--format", format});
        ASSERT_EQ(doc.exitCode, 0) << doc.err;
        const std::string file = Write(std::string("track.") + format, doc.out);
        const RunResult read =
            test::Run({"gpsbabel", "-t", "-i", format, "-f", file, "-o", "unicsv", "-F", "-"});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        ExpectSamePlaces(CsvPlaces(read.out), places, format);
    }
    // Two segments, split at the slot without a fix; speed and course in the extension.
    const std::string gpx = Cli({"track", card_, "--record", "0"}).out;
    size_t segments = 0;
    // Each search resumes one byte past the last match, so every "<trkseg>" is counted once.
    for (size_t at = gpx.find("<trkseg>"); at != std::string::npos;
         at = gpx.find("<trkseg>", at + 1)) {
        ++segments;
    }
    EXPECT_EQ(segments, 2u);
    EXPECT_NE(gpx.find("<gpxtpx:speed>"), std::string::npos);
    EXPECT_NE(gpx.find("<gpxtpx:course>"), std::string::npos);

    const RunResult geo = Cli({"track", card_, "--record", "0", "--format", "geojson"});
    ASSERT_EQ(geo.exitCode, 0) << geo.err;
    const auto json = nlohmann::json::parse(geo.out);
    std::vector<Place> geoPlaces;
    for (const auto& feature : json.at("features")) {
        const auto& g = feature.at("geometry");
        auto add = [&](const nlohmann::json& c) {  // [lon, lat]
            geoPlaces.push_back({c.at(1).get<double>(), c.at(0).get<double>()});
        };
        // A Point holds one position; any other geometry is read as an array of positions, each
        // added in order.
        if (g.at("type") == "Point") {
            add(g.at("coordinates"));
        } else {
            for (const auto& c : g.at("coordinates")) {
                add(c);
            }
        }
    }
    ExpectSamePlaces(geoPlaces, places, "geojson");

    // list --json: the first fix and the distance.
    const RunResult list = Cli({"list", card_, "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto records = nlohmann::json::parse(list.out).at("records");
    // The list's first fix must be the first CSV row to within 1e-6 degrees.
    EXPECT_NEAR(records[0].at("firstFix").at("latitude").get<double>(), places[0].latitude, 1e-6);
    EXPECT_GT(records[0].at("distanceMetres").get<double>(), 10);
    // Record 1 has no fix, so its firstFix is null.
    EXPECT_TRUE(records[1].at("firstFix").is_null());

    EXPECT_EQ(test::FileDigest(card_), before);
}

TEST_F(TrackCliTest, NoFixGivesAnEmptyDocumentAndAMissingRecordIsBadUsage) {
    // Every format exits 0 for a record with no fix, warns on standard error, and prints no "53."
    // latitude, since the simulated track starts near 53.36.
    for (const char* format : {"gpx", "kml", "geojson", "csv"}) {
        const RunResult r = Cli({"track", card_, "--record", "1", "--format", format});
        EXPECT_EQ(r.exitCode, 0) << format << r.err;
        EXPECT_NE(r.err.find("holds no position"), std::string::npos) << format;
        EXPECT_EQ(r.out.find("53."), std::string::npos) << format;
    }
    EXPECT_EQ(Cli({"track", card_, "--record", "1", "--format", "csv"}).out,
              "slot,time,latitude,longitude,speed_mps,course_deg\n");
    // Only records 0 and 1 exist, so record 2 is bad usage with exit code 2, as is the unknown
    // format "shp".
    EXPECT_EQ(Cli({"track", card_, "--record", "2"}).exitCode, 2);
    EXPECT_EQ(Cli({"track", card_, "--record", "0", "--format", "shp"}).exitCode, 2);
}

TEST_F(TrackCliTest, ConvertedMoviesCarryTheirPlaceAndTrack) {
    // Without --record every record is converted; both movies are checked below.
    const RunResult r = Cli({"convert", card_, "--out", out_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string movie = out_ + "/2015-10-03_09-05-00.mp4";
    const std::string csv = Cli({"track", card_, "--record", "0", "--format", "csv"}).out;
    const Place first = CsvPlaces(csv).front();
    const RunResult probe = test::Run({"ffprobe", "-v", "error", "-show_entries",
                                       "format_tags=location", "-of", "csv=p=0", movie});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    char expected[32];
    // The expected tag: latitude with a forced sign, width 8 and four decimals (53.36131 prints as
    // "+53.3613"), longitude the same at width 9 to fit three integer digits, then "/" and
    // ffprobe's newline; 32 bytes holds the 20 characters with room.
    std::snprintf(expected, sizeof expected, "%+08.4f%+09.4f/\n", first.latitude, first.longitude);
    EXPECT_EQ(probe.out, expected);
    EXPECT_TRUE(mp4::VerifyMovieTag(movie).ok);
    // The track beside it holds the same places as the record's.
    ASSERT_TRUE(fs::exists(out_ + "/2015-10-03_09-05-00.gpx"));
    // The GPX file must exist either way; its places are compared only where gpsbabel is
    // installed.
    if (test::OnPath("gpsbabel")) {
        const RunResult read =
            test::Run({"gpsbabel", "-t", "-i", "gpx", "-f", out_ + "/2015-10-03_09-05-00.gpx", "-o",
                       "unicsv", "-F", "-"});
        ExpectSamePlaces(CsvPlaces(read.out), CsvPlaces(csv), "movie's gpx");
    }
    // A record without a fix: neither.
    const std::string other = out_ + "/2015-10-04_09-05-00";
    ASSERT_TRUE(fs::exists(other + ".mp4"));
    EXPECT_FALSE(fs::exists(other + ".gpx"));
    // ffprobe prints an empty line when the movie carries no location tag.
    EXPECT_EQ(test::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags=location", "-of",
                         "csv=p=0", other + ".mp4"})
                  .out,
              "\n");
}

}  // namespace
}  // namespace tarvel
