/*
 * process is run on elementary streams that ffmpeg makes once for the whole suite, and its movie
 * is checked with ffprobe. The first test expects both streams, a 1/25 video time base with 50
 * packets, a duration near 2 s, and the inputs left in place. The second expects an empty audio
 * file to give video only, and expects refusals for noise as video, a missing video file
 * (kProcessVideoUnreadable) and an output in a directory that does not exist
 * (kProcessCannotCreate).
 */
#include "muxer/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"

namespace tarvel::muxer {
namespace {

using test::TempDir;

// Elementary streams as the conversion writes them: 2 s of 352x288 H.264 at 25 fps
// (Annex B, no B-frames) and AAC with ADTS headers.
class ProcessTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Made with new here and deleted in TearDownTestSuite, so both tests share the streams and
        // they are removed once, after the last test.
        dir_ = new TempDir;
        auto r = test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=352x288:rate=25:duration=2", "-c:v", "libx264", "-bf",
                            "0", "-g", "25", "-f", "h264", *dir_ / "v.264"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "aac", "-f",
                       "adts", *dir_ / "a.aac"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static void TearDownTestSuite() { delete dir_; }

    // "codec_type,codec_name,nb_read_packets" per stream.
    static std::string Probe(const std::string& movie) {
        return test::Run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                          "stream=codec_type,codec_name,nb_read_packets,time_base", "-of",
                          "csv=p=0", movie})
            .out;
    }

    static TempDir* dir_;
};
TempDir* ProcessTest::dir_ = nullptr;

TEST_F(ProcessTest, CopiesBothStreamsWithVideoTimeScale25) {
    TempDir out;
    const std::string movie = out / "m.mp4";
    ASSERT_EQ(process((*dir_ / "v.264").c_str(), (*dir_ / "a.aac").c_str(), movie.c_str()), 0);
    const std::string probe = Probe(movie);
    // Two seconds at 25 fps is 50 video packets.
    EXPECT_NE(probe.find("h264,video,1/25,50"), std::string::npos) << probe;
    // 2 s at 48 kHz is 94 frames of 1024 samples (the encoder adds priming).
    EXPECT_NE(probe.find("aac,audio,1/48000,"), std::string::npos) << probe;
    auto duration = test::Run(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie});
    // A 0.1 s margin absorbs the AAC priming and frame rounding.
    EXPECT_NEAR(std::stod(duration.out), 2.0, 0.1);
    // The input streams stay where they were.
    EXPECT_TRUE(std::filesystem::exists(*dir_ / "v.264"));
}

TEST_F(ProcessTest, EmptyAudioGivesVideoOnlyAndBadInputGivesCodes) {
    TempDir out;
    const std::string empty = out / "empty.aac";
    // Creates a zero-byte file.
    std::ofstream(empty).flush();
    const std::string movie = out / "m.mp4";
    ASSERT_EQ(process((*dir_ / "v.264").c_str(), empty.c_str(), movie.c_str()), 0);
    EXPECT_EQ(Probe(movie), "h264,video,1/25,50\n");

    const std::string garbage = out / "garbage";
    {
        std::ofstream f(garbage, std::ios::binary);
        for (int i = 0; i < 5000; ++i) {
            // 5000 bytes of i * 37 truncated to eight bits: 0, 37, 74, and so on.
            f.put(static_cast<char>(i * 37));
        }
    }
    // Only a nonzero result is required here, not a particular code.
    EXPECT_NE(process(garbage.c_str(), (*dir_ / "a.aac").c_str(), (out / "g.mp4").c_str()), 0);
    EXPECT_EQ(
        process((out / "missing.264").c_str(), (*dir_ / "a.aac").c_str(), (out / "x.mp4").c_str()),
        kProcessVideoUnreadable);
    EXPECT_EQ(process((*dir_ / "v.264").c_str(), (*dir_ / "a.aac").c_str(),
                      (out / "no/such/dir/m.mp4").c_str()),
              kProcessCannotCreate);
    // An unreadable video must fail before any output file is created.
    EXPECT_FALSE(std::filesystem::exists(out / "x.mp4"));
}

}  // namespace
}  // namespace tarvel::muxer
