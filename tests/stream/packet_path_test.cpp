// Movies made with packets straight into the muxer against movies made the earlier way,
// through elementary streams and the elementary-stream muxer, from the same records: the
// same samples at the same times with the same bytes, the same decoded frames, the same
// tag but for its times.

#include <gtest/gtest.h>

#include <filesystem>

#include "card/card.h"
#include "mp4/tag_reader.h"
#include "records/rec_list_load.h"
#include "recsim/recsim_test_util.h"
#include "stream/elementary_sink.h"
#include "stream/movie_conv.h"
#include "stream/range.h"

namespace tarvel::stream {
namespace {

namespace fs = std::filesystem;
using tarvel::test::TempDir;

std::string Probe(const std::vector<std::string>& args) {
    auto r = tarvel::test::Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Every sample of both tracks: stream, times, key flag and a hash of its bytes.
std::string Samples(const std::string& movie) {
    return Probe({"ffprobe", "-v", "error", "-show_data_hash", "MD5", "-show_entries",
                  "packet=stream_index,pts,dts,duration,flags,data_hash", "-of", "csv=p=0", movie});
}

std::string Streams(const std::string& movie) {
    return Probe({"ffprobe", "-v", "error", "-show_entries",
                  "stream=index,codec_name,profile,width,height,sample_aspect_ratio,pix_fmt,"
                  "field_order,sample_rate,channels,time_base,duration_ts,nb_frames",
                  "-of", "csv=p=0", movie});
}

// A hash of every decoded picture and sound frame, with its time.
std::string DecodedFrames(const std::string& movie) {
    std::string out = Probe({"ffmpeg", "-v", "error", "-i", movie, "-f", "framemd5", "-"});
    std::string frames;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        if (out[at] != '#') {
            frames += out.substr(at, end - at);
        }
        at = end;
    }
    return frames;
}

// The tag without its times: the head but for the file time, the time of tagging and the
// head checksum over them; the counts and every sample checksum.
void ExpectSameTag(const std::string& oldMovie, const std::string& newMovie) {
    mp4::MovieTag a, b;
    std::string error;
    ASSERT_TRUE(mp4::ReadMovieTag(oldMovie, a, error)) << error;
    ASSERT_TRUE(mp4::ReadMovieTag(newMovie, b, error)) << error;
    ASSERT_EQ(a.head.size(), b.head.size());
    const size_t n = a.head.size() - 582;
    for (size_t i = 0; i < a.head.size(); ++i) {
        const bool time = (i >= 22 + n && i < 30 + n) || i >= 578 + n;
        if (!time) {
            ASSERT_EQ(a.head[i], b.head[i]) << "tag head byte " << i;
        }
    }
    EXPECT_EQ(a.video_crcs, b.video_crcs);
    EXPECT_EQ(a.audio_crcs, b.audio_crcs);
    EXPECT_TRUE(mp4::VerifyMovieTag(newMovie).ok);
}

class PacketPathTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = tarvel::test::MakeFatCard(dir_, "card.img");
        fs::create_directory(out_);
        fs::create_directory(old_);
    }

    records::TRecord Write(uint32_t firstSlot, uint32_t slots, int width, int height) {
        auto recorder = tarvel::test::OpenRecorder(path_);
        recsim::RecordSpec params;
        params.firstSlot = firstSlot;
        params.slots = slots;
        params.media = recsim::SharedMedia(width, height);
        std::string error;
        EXPECT_TRUE(recorder->WriteRecord(params, &error)) << error;
        recorder.reset();
        card_ = std::make_unique<card::Card>(path_, false);
        EXPECT_TRUE(card_->OpenCardVolume());
        records::RecordList list = records::LoadRecordList(*card_);
        EXPECT_FALSE(list.records.empty());
        return list.records.empty() ? records::TRecord{} : list.records.back();
    }

    ConvRequest WholeRecord(const records::TRecord& record) {
        ConvRequest r;
        r.OutputDir = out_ + "/";
        r.OutputName = "movie";
        r.record = record;
        r.RangeStart = record.bss_index * 256;
        return r;
    }

    // Converts the request both ways, stopping after `stopAfterParts` parts when given,
    // and compares every movie made.
    void ExpectSameMovies(const ConvRequest& request, int stopAfterParts = 0) {
        std::vector<std::string> oldMovies, newMovies;
        for (bool packets : {false, true}) {
            SCOPED_TRACE(packets ? "packets" : "elementary streams");
            std::atomic<bool> terminated{false};
            int parts = 0;
            PartSinkFactory sinks = [&](const std::string& dir) {
                if (stopAfterParts > 0 && ++parts > stopAfterParts) {
                    terminated = true;
                }
                return packets ? MakeMuxerSink(dir) : test::ElementarySink::Make(dir);
            };
            ConvState state;
            auto area = records::AreaReader::ForCard(*card_);
            RunConversion(*area, request, terminated, state, sinks);
            EXPECT_FALSE(state.ConvFailed) << state.ConvError;
            EXPECT_EQ(state.ConvDone.load(), stopAfterParts == 0);
            EXPECT_EQ(state.ConvError, 0);
            std::vector<std::string> made = state.OutputFiles();
            // Nothing but the movies is left in the directory.
            EXPECT_EQ(tarvel::test::MoviesIn(out_).size(), made.size());
            if (!packets) {
                // Out of the way, so that both runs write the same names (the tag holds them).
                for (std::string& m : made) {
                    const std::string moved = old_ + "/" + fs::path(m).filename().string();
                    fs::rename(m, moved);
                    m = moved;
                }
            }
            (packets ? newMovies : oldMovies) = made;
        }
        ASSERT_EQ(oldMovies.size(), newMovies.size());
        ASSERT_FALSE(newMovies.empty());
        for (size_t i = 0; i < newMovies.size(); ++i) {
            SCOPED_TRACE(newMovies[i]);
            EXPECT_EQ(fs::path(oldMovies[i]).filename(), fs::path(newMovies[i]).filename());
            EXPECT_EQ(Streams(oldMovies[i]), Streams(newMovies[i]));
            const std::string samples = Samples(newMovies[i]);
            EXPECT_GT(samples.size(), 1000u);
            EXPECT_EQ(Samples(oldMovies[i]), samples);
            EXPECT_EQ(DecodedFrames(oldMovies[i]), DecodedFrames(newMovies[i]));
            ExpectSameTag(oldMovies[i], newMovies[i]);
        }
        for (const std::string& m : newMovies) {
            fs::remove(m);
        }
        for (const std::string& m : oldMovies) {
            fs::remove(m);
        }
    }

    TempDir dir_;
    std::string path_;
    std::string out_ = dir_ / "out";
    std::string old_ = dir_ / "old";
    std::unique_ptr<card::Card> card_;
};

TEST_F(PacketPathTest, WholeCifAndD1Records) {
    ExpectSameMovies(WholeRecord(Write(3, 6, 352, 288)));
    ExpectSameMovies(WholeRecord(Write(20, 6, 720, 576)));
}

TEST_F(PacketPathTest, RecordSplitIntoPartsAndAnInterruptedOne) {
    ConvRequest request = WholeRecord(Write(3, 12, 352, 288));
    request.SplitThreshold = 400 * 1024;
    ExpectSameMovies(request);
    // Ended while the second part is being read: the first part stays, whole.
    ExpectSameMovies(request, 1);
}

TEST_F(PacketPathTest, RangeOfARecord) {
    const records::TRecord record = Write(3, 10, 720, 576);
    auto area = records::AreaReader::ForCard(*card_);
    auto bounds = RangeFromPositions(*area, record, card_->Ring().RingSlots, 2, 5);
    ASSERT_TRUE(bounds);
    ConvRequest request = WholeRecord(record);
    request.RangeStart = bounds->RangeStart;
    request.RangeEnd = bounds->RangeEnd;
    ExpectSameMovies(request);
}

}  // namespace
}  // namespace tarvel::stream
