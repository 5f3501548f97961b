// The records session and its jobs: the preview's position search against the command
// line's on a record whose key frames lie eight slots apart, its end on a stop request, the
// list, the batch and the deletion of the newest record as the front ends run them, and the
// job contract: a stop at any step ends a job with its outcome and leaves no file behind.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "card/card.h"
#include "hooked_files.h"
#include "records/rec_list_load.h"
#include "records/record_dumps.h"
#include "recsim/recsim_test_util.h"
#include "stream/movie_conv.h"
#include "stream/range.h"
#include "stream/records_session.h"

namespace tarvel::stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FilesIn;
using test::TempDir;

// The owner's thread of a session, as a window's event loop would be: closures posted from
// the jobs wait here until the test runs them.
class ClosureQueue {
  public:
    base::Poster Poster() {
        return [this](std::function<void()> closure) {
            std::lock_guard lock(mutex_);
            closures_.push_back(std::move(closure));
            wake_.notify_all();
        };
    }
    // Runs the posted closures on this thread until `done` holds; false after 30 s.
    bool RunUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_until(lock, end, [this] { return !closures_.empty(); })) {
                    return false;
                }
                next = std::move(closures_.front());
                closures_.pop_front();
            }
            next();
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> closures_;
};

// Video boxes of 8 KiB through the record's data sectors with a key frame at the start of
// every eighth slot: 127 boxes of 8 KiB and one of 4 KiB fill eight slots' data exactly.
// The boxes carry no pictures; the searches only look at their headers.
void WriteSparseKeyFrames(recsim::Recorder& recorder, uint32_t firstSlot, uint32_t slots) {
    constexpr size_t kSlotData = 255 * 512;
    std::vector<uint8_t> stream;
    for (uint32_t chunk = 0; chunk < slots / 8; ++chunk) {
        for (int i = 0; i < 128; ++i) {
            const size_t size = i == 127 ? 4096 : 8192;
            const auto box = recsim::MakeQBox(recsim::kStreamVideo, i == 0 ? 4u : 0u,
                                              std::vector<uint8_t>(size - 24, 0), false);
            stream.insert(stream.end(), box.begin(), box.end());
        }
    }
    ASSERT_EQ(stream.size(), slots * kSlotData);
    for (uint32_t k = 0; k < slots; ++k) {
        ASSERT_TRUE(
            recorder.WriteAreaSectors((firstSlot + k) * 256, 255, stream.data() + k * kSlotData));
    }
}

constexpr uint32_t kFirst = 20;
constexpr uint32_t kSlots = 48;

class PositionSearchTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = test::MakeImageCard(dir_, "image");
        auto recorder = test::OpenRecorder(path_);
        recsim::RecordSpec params;
        params.firstSlot = kFirst;
        params.slots = kSlots;
        ASSERT_TRUE(recorder->WriteRecord(params));
        WriteSparseKeyFrames(*recorder, kFirst, kSlots);
        recorder.reset();
        card_ = std::make_unique<card::Card>(path_, true);
        ASSERT_TRUE(card_->OpenCardVolume());
        const records::RecordList list = records::LoadRecordList(*card_);
        ASSERT_EQ(list.records.size(), 1u);
        record_ = list.records[0];
    }
    // Where the key frame a position shows begins: the start of the last slot at or before
    // the position's that is a multiple of eight slots into the record.
    static int64_t KeyFrameSector(int32_t position) {
        return int64_t{kFirst + static_cast<uint32_t>(position) / 8 * 8} * 256;
    }
    uint32_t Ring() const { return card_->Ring().RingSlots; }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<card::Card> card_;
    records::TRecord record_;
};

TEST_F(PositionSearchTest, ThePreviewFindsTheKeyFrameTheCommandLineFinds) {
    const int32_t max = TrackBarMax(record_);
    ASSERT_EQ(max, 47);
    // Positions up to seven slots (112 steps back) after a key frame.
    const int32_t positions[] = {0, 1, 4, 5, 7, 8, 9, 13, 15, 16, 31, 39, 40, 47};

    // The preview: searches of the session, handed back on the owner's thread.
    ClosureQueue owner;
    RecordsSession session(*card_, owner.Poster());
    ASSERT_TRUE(session.StartLoading());
    ASSERT_TRUE(owner.RunUntil([&] { return !session.Loading(); }));
    ASSERT_EQ(session.Count(), 1);
    session.ResetPositions();
    for (int32_t position : positions) {
        SCOPED_TRACE(position);
        std::optional<PositionFrame> shown;
        ASSERT_TRUE(session.SeekPosition(0, position, owner.Poster(),
                                         [&](PositionFrame f) { shown = std::move(f); }));
        ASSERT_TRUE(owner.RunUntil([&] { return shown.has_value(); }));
        ASSERT_TRUE(shown->found);
        EXPECT_EQ(shown->cursorSector, KeyFrameSector(position));
        EXPECT_EQ(shown->keyFrame.size(), 8192u);

        // The command line: "[" and "]" at the position, sought by the same search.
        auto area = records::AreaReader::ForCard(*card_);
        if (position > 0) {
            const auto range = RangeFromPositions(*area, record_, Ring(), 0, position);
            ASSERT_TRUE(range);
            EXPECT_EQ(range->RangeEnd, shown->cursorSector);
        }
        if (position < max) {
            const auto range = RangeFromPositions(*area, record_, Ring(), position, max);
            ASSERT_TRUE(range);
            EXPECT_EQ(range->RangeStart, shown->cursorSector);
        }
    }
    // The place last sought again: nothing to do.
    EXPECT_FALSE(session.SeekPosition(0, 40, owner.Poster(), {}));
    session.WaitForJobs();
}

TEST_F(PositionSearchTest, AStopEndsTheSearchAtOnce) {
    for (int64_t stopAt : {0, 1, 5, 40, 300}) {
        SCOPED_TRACE(stopAt);
        std::atomic<bool> stop{false};
        HookedFiles files(card::MakeImageDirFiles(path_), [&](int64_t read) {
            if (read >= stopAt) {
                stop = true;
            }
        });
        records::AreaReader area(files, records::AreaLayout::FromState(card_->State()));
        const PositionFrame frame = FindPositionFrame(area, record_, Ring(), 7, &stop);
        EXPECT_TRUE(frame.stopped);
        EXPECT_FALSE(frame.found);
        EXPECT_LE(files.Reads(), stopAt + 2);
    }
}

// Two CIF records on an image card, the second of eight slots.
class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = test::MakeImageCard(dir_, "image");
        auto recorder = test::OpenRecorder(path_);
        int minute = 0;
        for (auto [first, slots] : {std::pair{3u, 2u}, std::pair{6u, 8u}}) {
            recsim::RecordSpec params;
            params.firstSlot = first;
            params.slots = slots;
            params.minute = minute++;
            params.startrec_cycles += first;
            params.media = recsim::SharedMedia(352, 288);
            ASSERT_TRUE(recorder->WriteRecord(params));
        }
        recorder.reset();
        card_ = std::make_unique<card::Card>(path_, true);
        ASSERT_TRUE(card_->OpenCardVolume());
        out_ = dir_ / "out";
        fs::create_directory(out_);
    }

    TempDir dir_;
    std::string path_;
    std::string out_;
    std::unique_ptr<card::Card> card_;
};

TEST_F(SessionTest, ListThumbnailsAndABatchAsTheWindowsRunThem) {
    ClosureQueue owner;
    std::vector<int32_t> added, pictures;
    std::optional<base::Outcome> loaded;
    SessionEvents events;
    events.recordAdded = [&](int32_t i) { added.push_back(i); };
    events.loadEnded = [&](const base::Outcome& o) { loaded = o; };
    events.thumbnail = [&](int32_t i, PreviewPicture) { pictures.push_back(i); };
    RecordsSession session(*card_, owner.Poster(), std::move(events));
    ASSERT_TRUE(session.StartLoading());
    EXPECT_TRUE(session.Loading());
    ASSERT_TRUE(owner.RunUntil([&] { return loaded.has_value(); }));
    // Every record came before the end, each with its line.
    EXPECT_TRUE(loaded->Ok());
    EXPECT_FALSE(session.Loading());
    EXPECT_EQ(added, (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(session.Lines().size(), 2u);
    EXPECT_EQ(session.Lines()[1], records::RecordLine(session.Records()[1]));

    session.StartThumbnails();
    ASSERT_TRUE(owner.RunUntil([&] { return pictures.size() == 2; }));
    for (int i = 0; i < 1000 && !session.ThumbnailsDone(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(session.ThumbnailsDone());

    // The batch of the second record, ticked as the window's timer ticks it.
    const std::vector<bool> checked = {false, true};
    ASSERT_TRUE(session.PlanBatch(checked));
    session.StartBatch(out_ + "/");
    std::vector<BatchStep::Kind> kinds;
    BatchStep step;
    for (int i = 0; i < 600 && step.kind != BatchStep::Kind::Finished; ++i) {
        step = session.BatchTick(checked);
        if (kinds.empty() || kinds.back() != step.kind) {
            kinds.push_back(step.kind);
        }
        if (step.kind == BatchStep::Kind::RecordDone) {
            EXPECT_EQ(step.index, 1);
            EXPECT_EQ(step.outputs, std::vector<std::string>{out_ + "/2015-10-03_09-01-00.mp4"});
            EXPECT_EQ(step.progress, 100);
        }
        if (session.Conversion()) {
            session.Conversion()->Job().WaitForEnd(100ms);
        }
    }
    EXPECT_EQ(kinds.front(), BatchStep::Kind::Started);
    EXPECT_EQ(kinds.back(), BatchStep::Kind::Finished);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), BatchStep::Kind::RecordDone), kinds.end());
    EXPECT_FALSE(session.BatchRunning());
    session.WaitForJobs();
    EXPECT_EQ(test::MoviesIn(out_), std::vector<std::string>{"2015-10-03_09-01-00.mp4"});
}

TEST_F(SessionTest, DeletingTheNewestRecordTwiceOnARealCard) {
    TempDir fat;
    const std::string path = test::MakeFatCard(fat, "card.img");
    {
        auto recorder = test::OpenRecorder(path);
        for (auto [first, slots] : {std::pair{10u, 4u}, std::pair{20u, 6u}}) {
            recsim::RecordSpec params;
            params.firstSlot = first;
            params.slots = slots;
            params.startrec_cycles += first;
            ASSERT_TRUE(recorder->WriteRecord(params));
        }
    }
    card::Card c(path, false);
    ASSERT_TRUE(c.OpenCardVolume());
    // Without a Poster, as tarvel-cli runs it: the list is read after the job's end.
    RecordsSession session(c);
    ASSERT_TRUE(session.LoadAll().Ok());
    ASSERT_EQ(session.Count(), 2);
    for (int expected : {1, 0}) {
        std::optional<base::Outcome> told;
        base::Job* job = session.StartDeleteLast([&](const base::Outcome& o) { told = o; });
        ASSERT_TRUE(job);
        job->WaitForEnd();
        EXPECT_TRUE(job->Result().Ok());
        EXPECT_EQ(job->Result().message, "The last record deleted successfully.");
        ASSERT_TRUE(told);
        EXPECT_EQ(session.Count(), expected);
        EXPECT_EQ(session.Lines().size(), static_cast<size_t>(expected));
    }
    EXPECT_EQ(session.StartDeleteLast({}), nullptr);  // nothing left to delete
    card::Card reopened(path, false);
    ASSERT_TRUE(reopened.OpenCardVolume());
    EXPECT_FALSE(records::RingHasRecords(reopened.Buffer()));
}

// ---------------------------------------------------------------------------------------
// The job contract: a stop request at every step of a job's progress ends it with its
// outcome (Stopped, or Done when the work was over), and no file is left that the work had
// not finished.

// Passes the packets on and raises the job's stop request at packet `stopAt` (-1: never).
class StopAtPacket final : public PartSink {
  public:
    StopAtPacket(std::unique_ptr<PartSink> inner, std::function<void()> stop,
                 std::atomic<int64_t>& packets, int64_t stopAt)
        : inner_(std::move(inner)), stop_(std::move(stop)), packets_(packets), stopAt_(stopAt) {}
    bool Video(const uint8_t* units, uint32_t length, bool config) override {
        Count();
        return inner_->Video(units, length, config);
    }
    bool Audio(const uint8_t* frame, uint32_t length, uint32_t rate, uint32_t channels) override {
        Count();
        return inner_->Audio(frame, length, rate, channels);
    }
    int Finish(const std::string& moviePath) override { return inner_->Finish(moviePath); }

  private:
    void Count() {
        if (packets_++ == stopAt_) {
            stop_();
        }
    }
    std::unique_ptr<PartSink> inner_;
    std::function<void()> stop_;
    std::atomic<int64_t>& packets_;
    int64_t stopAt_;
};

TEST_F(SessionTest, AStopAtEveryStepOfAConversionLeavesOnlyWholeMovies) {
    const records::RecordList list = records::LoadRecordList(*card_);
    ASSERT_EQ(list.records.size(), 2u);
    ConvRequest request = WholeRecordRequest(list.records[1], out_ + "/");
    request.SplitThreshold = 256 * 1024;  // several parts
    auto convert = [&](int64_t stopAt, int64_t* packetCount) {
        fs::remove_all(out_);
        fs::create_directory(out_);
        std::atomic<int64_t> packets{0};
        std::atomic<TMovieConvTh*> self{nullptr};
        TMovieConvTh job(records::AreaReader::ForCard(*card_), request,
                         [&](const std::string& dir) -> std::unique_ptr<PartSink> {
                             auto inner = MakeMuxerSink(dir);
                             if (!inner) {
                                 return nullptr;
                             }
                             return std::make_unique<StopAtPacket>(
                                 std::move(inner),
                                 [&] {
                                     while (!self.load()) {
                                     }
                                     self.load()->RequestStop();
                                 },
                                 packets, stopAt);
                         });
        self = &job;
        job.Job().WaitForEnd();
        if (packetCount) {
            *packetCount = packets;
        }
        const base::Outcome outcome = job.Job().Result();
        EXPECT_FALSE(outcome.IsFailed()) << outcome.message;
        EXPECT_EQ(outcome.Ok(), job.ConvDone());
        // Only the movies the job reports, all of them whole parts.
        std::vector<std::string> listed;
        for (const std::string& path : job.State().OutputFiles()) {
            listed.push_back(fs::path(path).filename().string());
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(test::MoviesIn(out_), listed);
        return outcome;
    };
    int64_t total = 0;
    ASSERT_TRUE(convert(-1, &total).Ok());
    ASSERT_GT(total, 40);
    for (int64_t at = 0; at < total; at += std::max<int64_t>(total / 24, 1)) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(convert(at, nullptr).IsStopped());
    }
}

TEST_F(SessionTest, AStopAtEverySlotOfTheBatteryExportLeavesNoFile) {
    const records::RecordList list = records::LoadRecordList(*card_);
    ASSERT_EQ(list.records.size(), 2u);
    const records::TRecord& record = list.records[1];
    for (int64_t at = 0; at <= 9; ++at) {
        SCOPED_TRACE(at);
        fs::remove_all(out_);
        fs::create_directory(out_);
        std::atomic<base::Job*> self{nullptr};
        HookedFiles files(card::MakeImageDirFiles(path_), [&](int64_t read) {
            if (read == at) {
                while (!self.load()) {
                }
                self.load()->RequestStop();
            }
        });
        records::AreaReader area(files, records::AreaLayout::FromState(card_->State()));
        base::Job job("battery export", [&](base::JobControl& control) {
            return records::WriteBatteryExport(area, record, card_->Ring().RingSlots, out_,
                                               &control.StopFlag());
        });
        self = &job;
        job.WaitForEnd();
        // Eight slots, one read each: a stop at any but the last ends the export without a
        // file; after the last read the export is complete and written.
        if (at < 7) {
            EXPECT_TRUE(job.Result().IsStopped());
            EXPECT_TRUE(FilesIn(out_).empty());
        } else {
            EXPECT_TRUE(job.Result().Ok());
            EXPECT_EQ(FilesIn(out_), std::vector<std::string>{"2015-10-03_09-01-00_accum.dat"});
        }
    }
}

}  // namespace
}  // namespace tarvel::stream
