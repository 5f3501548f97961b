// Conversions that are interrupted or whose reads fail at every stage: each ends, reports what
// happened, and leaves no temporary stream and no unfinished movie; the parts finished before
// stay whole and verify. The records walk under failing reads ends with the failure reported.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "card/card.h"
#include "mp4/tag_reader.h"
#include "records/rec_list_load.h"
#include "recsim/recsim_test_util.h"
#include "stream/movie_conv.h"

namespace tarvel::stream {
namespace {

namespace fs = std::filesystem;

// Counts the reads of every file opened through it; from read `failAt` on the reads fail,
// at read `stopAt` the flag `stop` is raised (-1: never).
class FaultyFiles final : public card::CardFiles {
  public:
    FaultyFiles(std::unique_ptr<card::CardFiles> inner, int64_t failAt, int64_t stopAt,
                std::atomic<bool>* stop)
        : inner_(std::move(inner)), failAt_(failAt), stopAt_(stopAt), stop_(stop) {}
    std::optional<uint64_t> FileLength(const std::string& name) override {
        return inner_->FileLength(name);
    }
    std::unique_ptr<card::CardFileReader> OpenFile(const std::string& name) override {
        auto file = inner_->OpenFile(name);
        return file ? std::make_unique<Reader>(*this, std::move(file)) : nullptr;
    }
    std::string PathOf(const std::string& name) const override { return inner_->PathOf(name); }
    int64_t Reads() const { return reads_; }
    std::chrono::steady_clock::time_point StoppedAt() const { return stoppedAt_; }

  private:
    class Reader final : public card::CardFileReader {
      public:
        Reader(FaultyFiles& owner, std::unique_ptr<card::CardFileReader> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        uint64_t Size() const override { return inner_->Size(); }
        int Read(uint64_t offset, void* buffer, size_t length) override {
            const int64_t n = owner_.reads_++;
            if (owner_.stopAt_ >= 0 && n >= owner_.stopAt_ && !*owner_.stop_) {
                *owner_.stop_ = true;
                owner_.stoppedAt_ = std::chrono::steady_clock::now();
            }
            if (owner_.failAt_ >= 0 && n >= owner_.failAt_) {
                return EIO;
            }
            return inner_->Read(offset, buffer, length);
        }

      private:
        FaultyFiles& owner_;
        std::unique_ptr<card::CardFileReader> inner_;
    };
    std::unique_ptr<card::CardFiles> inner_;
    int64_t failAt_, stopAt_;
    std::atomic<bool>* stop_;
    int64_t reads_ = 0;
    std::chrono::steady_clock::time_point stoppedAt_{};
};

class InterruptionTest : public testing::Test {
  protected:
    void SetUp() override {
        card_ = test::MakeImageCard(dir_, "image");
        auto recorder = test::OpenRecorder(card_);
        recsim::RecordSpec params;
        params.firstSlot = 3;
        params.slots = 8;
        params.media = recsim::SharedMedia(352, 288);
        ASSERT_TRUE(recorder->WriteRecord(params));
        recorder.reset();
        c_ = std::make_unique<card::Card>(card_, true);
        ASSERT_TRUE(c_->OpenCardVolume());
        const records::RecordList list = records::LoadRecordList(*c_);
        ASSERT_EQ(list.records.size(), 1u);
        record_ = list.records[0];
    }

    // The whole record into `out` as "movie", in parts of 256 KiB.
    ConvRequest PartedRequest(const std::string& out) const {
        ConvRequest request;
        request.OutputDir = out + "/";
        request.OutputName = "movie";
        request.record = record_;
        request.RangeStart = int64_t{record_.bss_index} * 256;
        request.SplitThreshold = 256 * 1024;
        return request;
    }

    // One conversion of the whole record into a fresh directory, in parts of 256 KiB.
    struct Outcome {
        bool done = false, failed = false;
        int64_t reads = 0;
        std::vector<std::string> outputs;
        bool slowToStop = false;  // went on for more than a second after the request
    };
    Outcome Convert(int64_t failAt, int64_t stopAt, const std::string& out) {
        fs::remove_all(out);
        fs::create_directory(out);
        std::atomic<bool> terminated{false};
        FaultyFiles files(card::MakeImageDirFiles(card_), failAt, stopAt, &terminated);
        records::AreaReader area(files, records::AreaLayout::FromState(c_->State()));
        const ConvRequest request = PartedRequest(out);
        ConvState state;
        RunConversion(area, request, terminated, state, {});
        const auto took = std::chrono::steady_clock::now() - files.StoppedAt();
        return {state.ConvDone, state.ConvFailed, files.Reads(), state.OutputFiles(),
                terminated && took > std::chrono::seconds(1)};
    }

    // No temporary stream is left, every movie in `out` is finished and verifies, and a track
    // stands only beside its movie.
    static void ExpectOnlyWholeMovies(const std::string& out) {
        for (const auto& e : fs::directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() == ".gpx") {
                EXPECT_TRUE(fs::exists(fs::path(e.path()).replace_extension(".mp4"))) << name;
                continue;
            }
            ASSERT_EQ(e.path().extension(), ".mp4") << name;
            const mp4::TagVerdict v = mp4::VerifyMovieTag(e.path().string());
            EXPECT_TRUE(v.ok) << name << ": " << v.reason;
        }
    }

    test::TempDir dir_;
    std::string card_;
    std::unique_ptr<card::Card> c_;
    records::TRecord record_;
};

TEST_F(InterruptionTest, TerminationAndFailingReadsAtEveryStage) {
    const std::string out = dir_ / "out";
    const Outcome whole = Convert(-1, -1, out);
    ASSERT_TRUE(whole.done);
    ASSERT_GE(whole.outputs.size(), 3u);  // several parts
    ExpectOnlyWholeMovies(out);
    // Stops and failures spread over the whole conversion, its first reads included.
    std::vector<int64_t> points = {0, 1, 2, 3, 5, 8};
    for (int i = 1; i <= 14; ++i) {
        points.push_back(whole.reads * i / 15);
    }
    for (int64_t at = 0; at < whole.reads && at < 64; ++at) {
        points.push_back(at);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (int64_t at : points) {
        SCOPED_TRACE(at);
        const Outcome stopped = Convert(-1, at, out);
        EXPECT_FALSE(stopped.done && stopped.failed);
        EXPECT_FALSE(stopped.slowToStop);
        ExpectOnlyWholeMovies(out);
        // The conversion reads ahead in large blocks: a failure from a read it never makes
        // cannot end it.
        const Outcome failed = Convert(at, -1, out);
        EXPECT_EQ(failed.failed, at < whole.reads);
        EXPECT_NE(failed.done, failed.failed);
        ExpectOnlyWholeMovies(out);
    }
}

// Raises `stop` once the muxer has made the movie of part `stopPart` (1 = the first): the
// termination request then meets that part's finishing step.
class StopAtFinish final : public PartSink {
  public:
    StopAtFinish(std::unique_ptr<PartSink> inner, bool stop, std::atomic<bool>& flag)
        : inner_(std::move(inner)), stop_(stop), flag_(flag) {}
    bool Video(const uint8_t* units, uint32_t length, bool config) override {
        return inner_->Video(units, length, config);
    }
    bool Audio(const uint8_t* frame, uint32_t length, uint32_t rate, uint32_t channels) override {
        return inner_->Audio(frame, length, rate, channels);
    }
    int Finish(const std::string& moviePath) override {
        const int rc = inner_->Finish(moviePath);
        if (stop_) {
            flag_ = true;
        }
        return rc;
    }

  private:
    std::unique_ptr<PartSink> inner_;
    bool stop_;
    std::atomic<bool>& flag_;
};

// A termination request while a part is being finished (its checksums read back) ends the
// conversion there: that part's movie, untagged, is removed and not listed, no later part is
// begun, and the parts before are whole and verify. Neither done nor failed is set.
TEST_F(InterruptionTest, TerminationDuringFinishingRemovesThatMovie) {
    const std::string out = dir_ / "finishing";
    const Outcome whole = Convert(-1, -1, out);
    ASSERT_TRUE(whole.done);
    ASSERT_GE(whole.outputs.size(), 3u);
    for (size_t stopPart = 1; stopPart <= whole.outputs.size(); ++stopPart) {
        SCOPED_TRACE(stopPart);
        fs::remove_all(out);
        fs::create_directory(out);
        std::atomic<bool> terminated{false};
        auto files = card::MakeImageDirFiles(card_);
        records::AreaReader area(*files, records::AreaLayout::FromState(c_->State()));
        const ConvRequest request = PartedRequest(out);
        ConvState state;
        size_t parts = 0;
        RunConversion(area, request, terminated, state, [&](const std::string& dir) {
            ++parts;
            return std::make_unique<StopAtFinish>(MakeMuxerSink(dir), parts == stopPart,
                                                  terminated);
        });
        EXPECT_FALSE(state.ConvDone);
        EXPECT_FALSE(state.ConvFailed);
        EXPECT_EQ(state.ConvError, 0);
        EXPECT_EQ(parts, stopPart);
        const std::vector<std::string> outputs = state.OutputFiles();
        EXPECT_EQ(outputs, std::vector<std::string>(whole.outputs.begin(),
                                                    whole.outputs.begin() + stopPart - 1));
        EXPECT_FALSE(fs::exists(whole.outputs[stopPart - 1]));
        EXPECT_EQ(test::MoviesIn(out).size(), stopPart - 1);
        ExpectOnlyWholeMovies(out);
    }
}

TEST_F(InterruptionTest, RecordsWalkWithFailingReadsReportsTheFailure) {
    std::atomic<bool> never{false};
    for (int64_t at = 0; at < 12; ++at) {
        SCOPED_TRACE(at);
        FaultyFiles files(card::MakeImageDirFiles(card_), at, -1, &never);
        records::AreaReader area(files, records::AreaLayout::FromState(c_->State()));
        records::LoadProgress progress;
        std::atomic<bool> terminated{false};
        size_t found = 0;
        const records::WalkEnd end =
            records::WalkRing(area, c_->Ring(), terminated, progress,
                              [&](records::TRecord, std::string) { ++found; });
        if (at < files.Reads()) {
            EXPECT_EQ(end, records::WalkEnd::Failed);
            EXPECT_TRUE(progress.LoadFailed);
        } else {
            EXPECT_EQ(end, records::WalkEnd::Finished);
            EXPECT_EQ(found, 1u);
        }
    }
}

// Ctrl+C to tarvel-cli at points through a conversion: it ends, with no temporary stream
// and no unfinished movie left, and the parts before verify.
TEST_F(InterruptionTest, InterruptedCliLeavesOnlyWholeMovies) {
    const std::string out = dir_ / "cli";
    // A long record, so that the signal comes while it converts.
    const std::string longCard = test::MakeImageCard(dir_, "long");
    {
        auto recorder = test::OpenRecorder(longCard);
        recsim::RecordSpec params;
        params.firstSlot = 0;
        params.slots = 200;
        params.media = recsim::SharedMedia(352, 288);
        ASSERT_TRUE(recorder->WriteRecord(params));
    }
    for (int delayMs : {50, 300, 700, 1200, 2000}) {
        SCOPED_TRACE(delayMs);
        fs::remove_all(out);
        fs::create_directory(out);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            ::execl(TARVEL_CLI, TARVEL_CLI, "convert", longCard.c_str(), "--out", out.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGINT);
        const auto sent = std::chrono::steady_clock::now();
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "tarvel-cli went on after Ctrl+C";
        }
        // The muxer's step is not interrupted (the reading is, see above): the bound here is
        // a part's muxing time.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(8));
        // Before the conversion starts, Ctrl+C ends the program as it ends any other.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGINT);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)
                << WEXITSTATUS(status);
        }
        ExpectOnlyWholeMovies(out);
    }
}

}  // namespace
}  // namespace tarvel::stream
