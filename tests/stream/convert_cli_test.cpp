// tarvel-cli convert on cards written by the simulator.

#include <gtest/gtest.h>

#include <filesystem>

#include "card/service_sector.h"
#include "mp4/tag_reader.h"
#include "recsim/recsim_test_util.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), TARVEL_CLI);
    return test::Run(args);
}

class ConvertCliTest : public testing::Test {
  protected:
    void SetUp() override {
        card_ = test::MakeFatCard(dir_, "card.img", 8192);
        auto recorder = test::OpenRecorder(card_);
        recsim::RecordSpec params;
        params.media = recsim::SharedMedia(352, 288);
        params.firstSlot = 3;
        params.slots = 4;
        ASSERT_TRUE(recorder->WriteRecord(params));
        params.firstSlot = 10;
        params.slots = 6;
        params.day = 4;
        ASSERT_TRUE(recorder->WriteRecord(params));
        fs::create_directory(out_);
    }
    test::TempDir dir_;
    std::string card_;
    std::string out_ = dir_ / "out";
};

TEST_F(ConvertCliTest, BatchAndRangeConversions) {
    RunResult r = Cli({"convert", card_, "--out", out_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out_ + "/2015-10-03_09-05-00.mp4\n" + out_ + "/2015-10-04_09-05-00.mp4\n");
    for (const char* name : {"2015-10-03_09-05-00.mp4", "2015-10-04_09-05-00.mp4"}) {
        EXPECT_TRUE(mp4::VerifyMovieTag(out_ + "/" + name).ok) << name;
    }

    for (const char* number : {"001", "002"}) {
        r = Cli({"convert", card_, "--out", out_ + "/", "--record", "1", "--range", "1:4"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, out_ + "/2015-10-04_09-05-00_" + number + ".mp4\n");
    }
    // Both hold the same stretch.
    auto packets = [](const std::string& movie) {
        return test::Run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", movie})
            .out;
    };
    EXPECT_EQ(packets(out_ + "/2015-10-04_09-05-00_001.mp4"),
              packets(out_ + "/2015-10-04_09-05-00_002.mp4"));
    EXPECT_TRUE(mp4::VerifyMovieTag(out_ + "/2015-10-04_09-05-00_002.mp4").ok);
}

// Records that share a start (two pieces of one damaged record do) and conversions repeated
// into one directory: every movie keeps its file, the later ones take the next free name.
TEST_F(ConvertCliTest, AMovieNeverReplacesAnother) {
    {
        auto recorder = test::OpenRecorder(card_);
        recsim::RecordSpec params;
        params.media = recsim::SharedMedia(352, 288);
        params.firstSlot = 30;
        params.slots = 2;
        params.startrec_cycles = 7'000'000'000;  // another record, the same date as the first
        ASSERT_TRUE(recorder->WriteRecord(params));
    }
    RunResult r = Cli({"convert", card_, "--out", out_, "--record", "0", "--record", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string name = out_ + "/2015-10-03_09-05-00";
    EXPECT_EQ(r.out, name + ".mp4\n" + name + "_001.mp4\n");
    const std::string first = test::FileDigest(name + ".mp4");
    r = Cli({"convert", card_, "--out", out_, "--record", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, name + "_002.mp4\n");
    EXPECT_EQ(test::FileDigest(name + ".mp4"), first);
    for (const char* suffix : {"", "_001", "_002"}) {
        EXPECT_TRUE(mp4::VerifyMovieTag(name + suffix + ".mp4").ok) << suffix;
    }
}

// A record whose sound runs 1.3 % longer than its pictures (a drifting sound clock) gets a
// new audio time scale when it is finished: the movie's, the tracks' and the edits' lengths
// then say one length, whichever a player reads. The simulator's own sound keeps step.
TEST(MovieLengthTest, EveryLengthInTheMovieAgrees) {
    for (const bool soundInStep : {false, true}) {
        SCOPED_TRACE(soundInStep ? "sound in step" : "sound 1.3 % longer");
        test::TempDir dir;
        const std::string card = test::MakeFatCard(dir, "card.img", 8192);
        {
            auto recorder = test::OpenRecorder(card);
            recsim::RecordSpec params;
            params.media = recsim::SharedMedia(352, 288);
            params.firstSlot = 3;
            params.slots = 60;
            params.soundInStep = soundInStep;
            ASSERT_TRUE(recorder->WriteRecord(params));
        }
        const std::string out = dir / "out";
        fs::create_directory(out);
        const RunResult r = Cli({"convert", card, "--out", out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string movie = out + "/2015-10-03_09-05-00.mp4";
        auto probe = [&](const std::vector<std::string>& what) {
            std::vector<std::string> args = {"ffprobe", "-v", "error"};
            args.insert(args.end(), what.begin(), what.end());
            args.insert(args.end(), {"-of", "csv=p=0", movie});
            const RunResult p = test::Run(args);
            EXPECT_EQ(p.exitCode, 0) << p.err;
            return p.out;
        };
        const double movieSeconds = std::stod(probe({"-show_entries", "format=duration"}));
        const double video =
            std::stod(probe({"-select_streams", "v:0", "-show_entries", "stream=duration"}));
        const double audio =
            std::stod(probe({"-select_streams", "a:0", "-show_entries", "stream=duration"}));
        ASSERT_GT(video, 40);  // long enough that 1.3 % is more than half a second
        EXPECT_NEAR(movieSeconds, video, 0.04);
        EXPECT_NEAR(audio, video, 0.04);
        // Sound in step needs no new time scale.
        EXPECT_EQ(
            probe({"-select_streams", "a:0", "-show_entries", "stream=time_base"}) == "1/48000\n",
            soundInStep);
        EXPECT_TRUE(mp4::VerifyMovieTag(movie).ok);
    }
}

TEST_F(ConvertCliTest, BadUsageAndFailures) {
    const std::vector<std::vector<std::string>> usage = {
        {"convert", card_},
        {"convert", card_, "--out"},
        {"convert", card_, "--out", out_, "--record", "x"},
        {"convert", card_, "--out", out_, "--range", "1:2"},  // a range needs one record
        {"convert", card_, "--out", out_, "--record", "0", "--range", "2"},
        {"convert", card_, "--out", out_, "--record", "7"},
        {"convert", card_, "--out", out_ + "/missing"},
        {"convert", card_, "--out", out_, "--record", "0", "--range", "0:9"},
    };
    for (const auto& args : usage) {
        RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << r.err;
    }
    EXPECT_TRUE(fs::is_empty(out_));

    // An output directory that cannot be written: the worker's own code.
    fs::permissions(out_, fs::perms::owner_read | fs::perms::owner_exec);
    RunResult r = Cli({"convert", card_, "--out", out_, "--record", "0"});
    fs::permissions(out_, fs::perms::owner_all);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(
            r.err,
            "An error occured during conversion: 8734\ntarvel-cli: the movie cannot be made in " +
                out_ + "/: Permission denied\n");
    }
}

}  // namespace
}  // namespace tarvel
