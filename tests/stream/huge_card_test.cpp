// A card image directory of 1.5 TiB apparent size, with records past 2^31 area sectors: the
// walk, the position search, the thumbnails and the conversion count sectors in 64 bits,
// every search reads a bounded stretch however large the area, and a stop request ends the
// thumbnails job within a read.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "card/card.h"
#include "hooked_files.h"
#include "records/rec_list_load.h"
#include "recsim/recsim_test_util.h"
#include "stream/movie_conv.h"
#include "stream/preview_decoder.h"
#include "stream/range.h"
#include "stream/records_session.h"
#include "stream/thumbnails.h"

namespace tarvel::stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Record A (3 slots, CIF pictures) and record B (40 slots, no stream at all) behind it.
constexpr uint32_t kFirstA = test::kSlotPast2To31 + 2;
constexpr uint32_t kFirstB = kFirstA + 6;

class HugeCardTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        path_ = new std::string(test::MakeHugeImageCard(*dir_, "huge"));
        auto recorder = test::OpenRecorder(*path_);
        ASSERT_EQ(recorder->RingSlots(), test::kHugeRingSlots);
        recsim::RecordSpec a;
        a.firstSlot = kFirstA;
        a.slots = 3;
        a.media = recsim::SharedMedia(352, 288);
        ASSERT_TRUE(recorder->WriteRecord(a));
        recsim::RecordSpec b;
        b.firstSlot = kFirstB;
        b.slots = 40;
        b.startrec_cycles = 7'000'000'000;
        ASSERT_TRUE(recorder->WriteRecord(b));
    }
    static void TearDownTestSuite() {
        delete path_;
        delete dir_;
    }
    void SetUp() override {
        card_ = std::make_unique<card::Card>(*path_, true);
        ASSERT_TRUE(card_->OpenCardVolume());
        const records::RecordList list = records::LoadRecordList(*card_);
        ASSERT_FALSE(list.LoadFailed);
        ASSERT_EQ(list.records.size(), 2u);
        a_ = list.records[0];
        b_ = list.records[1];
    }
    uint32_t Ring() const { return card_->Ring().RingSlots; }

    static test::TempDir* dir_;
    static std::string* path_;
    std::unique_ptr<card::Card> card_;
    records::TRecord a_, b_;
};
test::TempDir* HugeCardTest::dir_ = nullptr;
std::string* HugeCardTest::path_ = nullptr;

TEST_F(HugeCardTest, RecordsPast2To31SectorsAreListedShownAndConverted) {
    EXPECT_EQ(a_.bss_index, static_cast<int32_t>(kFirstA));
    EXPECT_EQ(b_.ess_index, static_cast<int32_t>(kFirstB + 39));
    auto area = records::AreaReader::ForCard(*card_);
    const PositionFrame frame = FindPositionFrame(*area, a_, Ring(), 0);
    ASSERT_TRUE(frame.found);
    // The key frame follows a sound frame at the record's start.
    EXPECT_GE(frame.cursorSector, int64_t{kFirstA} * 256);
    EXPECT_LT(frame.cursorSector, int64_t{kFirstA} * 256 + 16);
    EXPECT_GT(frame.cursorSector, int64_t{INT32_MAX});
    EXPECT_EQ(frame.slot, int64_t{kFirstA});
    PreviewDecoder decoder;
    EXPECT_TRUE(FirstKeyFramePicture(*area, a_, Ring(), decoder).has_value());
    const auto range = RangeFromPositions(*area, a_, Ring(), 1, 2);
    ASSERT_TRUE(range.has_value());
    EXPECT_GT(range->RangeStart, int64_t{INT32_MAX});

    test::TempDir out;
    ConvState state;
    std::atomic<bool> never{false};
    RunConversion(*area, WholeRecordRequest(a_, out.path() + "/"), never, state);
    EXPECT_TRUE(state.ConvDone) << state.ConvError;
    EXPECT_EQ(test::MoviesIn(out.path()), std::vector<std::string>{"2015-10-03_09-05-00.mp4"});
}

TEST_F(HugeCardTest, SearchesReadABoundedStretchOfTheArea) {
    // Record B has no key frame anywhere: a search at its first position gives up after one
    // slot's sectors; at its last one it steps back through the record, reading each of its
    // sectors about once, and not one sector more of the 3 * 2^30 in the area.
    struct Case {
        int32_t position;
        uint64_t mostReads;
    } cases[] = {{0, 260}, {20, 21u * 16 * 18 + 260}, {39, 40u * 16 * 18 + 260}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        auto area = records::AreaReader::ForCard(*card_);
        const PositionFrame frame = FindPositionFrame(*area, b_, Ring(), c.position);
        EXPECT_FALSE(frame.found);
        EXPECT_FALSE(frame.stopped);
        EXPECT_LE(area->SectorsRead(), c.mostReads);
    }
}

TEST_F(HugeCardTest, AStopEndsTheThumbnailsWithinARead) {
    // Slow reads (2 ms each): a record's search takes half a second, far longer than a stop
    // may wait.
    auto files = std::make_unique<HookedFiles>(card::MakeImageDirFiles(*path_),
                                               [](int64_t) { std::this_thread::sleep_for(2ms); });
    HookedFiles& counted = *files;
    auto area = std::make_unique<records::AreaReader>(
        counted, records::AreaLayout::FromState(card_->State()));
    std::atomic<int> pictures{0};
    ThumbnailsTh thumbnails(std::move(area), Ring(), {b_, b_, b_, a_},
                            [&](int32_t, PreviewPicture) { ++pictures; });
    while (counted.Reads() < 20) {
        std::this_thread::sleep_for(1ms);
    }
    const auto asked = std::chrono::steady_clock::now();
    thumbnails.RequestStop();
    ASSERT_TRUE(thumbnails.Job().WaitForEnd(1s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
    EXPECT_TRUE(thumbnails.Job().Result().IsStopped());
    EXPECT_EQ(pictures, 0);
}

TEST_F(HugeCardTest, ClosingTheSessionEndsItsJobsWithinASecond) {
    // What closing the program does with the records list's jobs: a stop for all, and a
    // wait for their end.
    for (int delayMs : {0, 5, 50}) {
        SCOPED_TRACE(delayMs);
        auto session = std::make_unique<RecordsSession>(*card_);
        ASSERT_TRUE(session->LoadAll().Ok());
        session->StartThumbnails();
        ASSERT_TRUE(session->StartBatteryReadings(b_, {}, {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const auto closing = std::chrono::steady_clock::now();
        session.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
    }
}

}  // namespace
}  // namespace tarvel::stream
