// The ring walk over cards written by the simulator.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "records/rec_list_load.h"
#include "recsim/scenarios.h"
#include "recsim_test_util.h"

namespace tarvel::test {
namespace {

using records::RecordList;

void ExpectList(const RecordList& list, const std::vector<recsim::ExpectedRecord>& expected) {
    ASSERT_EQ(list.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.records[i].bss_index, expected[i].bss_index);
        EXPECT_EQ(list.records[i].ess_index, expected[i].ess_index);
        EXPECT_EQ(list.lines[i].rfind(expected[i].linePrefix + ", dur. ", 0), 0u) << list.lines[i];
    }
}

std::unique_ptr<card::Card> OpenCard(const std::string& path, bool imageMode) {
    auto c = std::make_unique<card::Card>(path, imageMode);
    EXPECT_TRUE(c->OpenCardVolume());
    return c;
}

TEST(RingWalk, StandardRingOnAFatVolumeWithStreams) {
    TempDir dir;
    const std::string path = MakeFatCard(dir, "card.img", 2048);
    std::vector<recsim::ExpectedRecord> expected;
    {
        auto recorder = OpenRecorder(path);
        ASSERT_TRUE(recorder);
        std::string error;
        ASSERT_TRUE(recsim::WriteStandardScenario(*recorder, {true, false}, &expected, &error))
            << error;
    }
    auto c = OpenCard(path, false);
    RecordList list = records::LoadRecordList(*c);
    EXPECT_FALSE(list.LoadFailed);
    ExpectList(list, expected);
    // The lines the list shows for the serial prefixes and the one-slot records.
    ASSERT_EQ(list.lines.size(), 9u);
    EXPECT_EQ(list.lines[1], "[1048575] 2015-10-03_09-03-00, dur. -- h -- min -- s");
    EXPECT_EQ(list.lines[2], "[00100000] 2015-10-03_09-06-00, dur. 0 h 00 min 02 s");
    EXPECT_EQ(list.lines[3].rfind("Record 2015-10-03_09-09-00, dur. 0 h 00 min ", 0), 0u);
    // The wrapping record runs from slot 251 across slot 255 to slot 14.
    EXPECT_EQ(list.records[4].bss_index, 251);
    EXPECT_EQ(list.records[4].ess_index, 14);
    EXPECT_EQ(records::RecordSlotCount(list.records[4]), 20);
    // One-slot records carry their only sector as both bss and ess.
    EXPECT_EQ(list.records[1].bss.bytes, list.records[1].ess.bytes);
    // The newest record, whose only slot is the ring's end after a gap, is listed.
    EXPECT_EQ(list.records.back().bss_index, static_cast<int32_t>(c->Ring().EndSlot));
}

TEST(RingWalk, ImageDirectoryGivesTheSameList) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    std::vector<recsim::ExpectedRecord> expected;
    {
        auto recorder = OpenRecorder(path);
        std::string error;
        ASSERT_TRUE(recsim::WriteStandardScenario(*recorder, {}, &expected, &error)) << error;
    }
    auto c = OpenCard(path, true);
    RecordList list = records::LoadRecordList(*c);
    EXPECT_FALSE(list.LoadFailed);
    ExpectList(list, expected);
}

TEST(RingWalk, UnknownVersionStopsTheWalkAndKeepsEarlierRecords) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    std::vector<recsim::ExpectedRecord> expected;
    {
        auto recorder = OpenRecorder(path);
        std::string error;
        ASSERT_TRUE(recsim::WriteStandardScenario(*recorder, {false, true}, &expected, &error))
            << error;
    }
    auto c = OpenCard(path, true);
    RecordList list = records::LoadRecordList(*c);
    EXPECT_TRUE(list.LoadFailed);
    ExpectList(list, expected);
    EXPECT_EQ(list.records.size(), 7u);
}

// A walk over records written one after another, checked by the values the window polls.
struct WalkCase {
    const char* name;
    std::vector<recsim::RecordSpec> records;
    uint32_t begin, end;
    std::vector<std::pair<int32_t, int32_t>> listed;
};

recsim::RecordSpec Rec(uint32_t first, uint32_t slots, uint64_t start = 7'000'000'000) {
    recsim::RecordSpec s;
    s.firstSlot = first;
    s.slots = slots;
    s.startrec_cycles = start;
    return s;
}

TEST(RingWalk, Cases) {
    recsim::RecordSpec jump = Rec(10, 40);
    jump.labelJumpAt = 17;
    recsim::RecordSpec otherUid = Rec(30, 5);
    otherUid.poweron_uid0 = 0x77;
    const std::vector<WalkCase> cases = {
        {"records ending at E", {Rec(1, 40), Rec(60, 70, 9)}, 0, 129, {{1, 40}, {60, 129}}},
        {"ring wrapping inside a record", {Rec(240, 30)}, 239, 13, {{240, 13}}},
        {"one-slot record at E right after a record",
         {Rec(5, 10), Rec(15, 1, 9)},
         4,
         15,
         {{5, 14}, {15, 15}}},
        {"one-slot record at B + 1", {Rec(1, 1), Rec(3, 20, 9)}, 0, 22, {{1, 1}, {3, 22}}},
        {"adjacent records with the same start clock but another power-on",
         {Rec(10, 20), otherUid},
         9,
         34,
         {{10, 29}, {30, 34}}},
        {"label jump", {jump}, 0, 49, {{10, 26}, {27, 49}}},
        {"a long gap before the only record", {Rec(150, 20)}, 0, 169, {{150, 169}}},
        {"empty slots at the end of the ring", {Rec(1, 20)}, 0, 40, {{1, 20}}},
    };
    for (const auto& wc : cases) {
        SCOPED_TRACE(wc.name);
        TempDir dir;
        const std::string path = MakeImageCard(dir, "image");
        {
            auto recorder = OpenRecorder(path);
            for (const auto& params : wc.records) {
                ASSERT_TRUE(recorder->WriteRecord(params));
            }
            ASSERT_TRUE(recorder->SetRing(wc.begin, wc.end));
        }
        auto c = OpenCard(path, true);
        std::vector<std::pair<int32_t, int32_t>> listed;
        std::mutex mutex;
        records::RecListLoadTh loader(records::AreaReader::ForCard(*c), c->Ring(),
                                      [&](records::TRecord r, std::string) {
                                          std::lock_guard<std::mutex> lock(mutex);
                                          listed.emplace_back(r.bss_index, r.ess_index);
                                      });
        loader.Job().WaitForEnd();
        EXPECT_TRUE(loader.Job().Result().Ok());
        EXPECT_FALSE(loader.LoadFailed());
        EXPECT_EQ(loader.LoadTotal(), static_cast<int32_t>((wc.end - wc.begin + 256) % 256));
        EXPECT_EQ(loader.LoadPosition(), loader.LoadTotal());
        // The job's own progress is the walk's.
        EXPECT_EQ(loader.Job().ProgressDone(), loader.LoadPosition());
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(listed, wc.listed);
    }
}

TEST(RingWalk, TerminationMidWalkHandsOverNothingMore) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    {
        auto recorder = OpenRecorder(path);
        std::vector<recsim::ExpectedRecord> expected;
        std::string error;
        ASSERT_TRUE(recsim::WriteStandardScenario(*recorder, {}, &expected, &error)) << error;
    }
    auto c = OpenCard(path, true);
    std::atomic<int> handed{0};
    records::RecListLoadTh* self = nullptr;
    std::atomic<bool> ready{false};
    records::RecListLoadTh loader(records::AreaReader::ForCard(*c), c->Ring(),
                                  [&](records::TRecord, std::string) {
                                      while (!ready) {
                                      }
                                      ++handed;
                                      self->RequestStop();
                                  });
    self = &loader;
    ready = true;
    loader.Job().WaitForEnd();
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(loader.Job().Result().IsStopped());
    EXPECT_FALSE(loader.LoadFailed());
    EXPECT_LT(loader.LoadPosition(), loader.LoadTotal());
}

TEST(RingWalk, RingValuesOutsideTheRingFailInsteadOfLooping) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    {
        auto recorder = OpenRecorder(path);
        ASSERT_TRUE(recorder->WriteRecord(Rec(1, 4)));
        card::ServiceSector ss = recorder->CardSector();
        ss.set_rec_end_sectnum(ss.rsr_sectnum() + 300 * 256);  // slot 300 of 256
        ASSERT_TRUE(recorder->WriteCardSector(ss));
    }
    auto c = OpenCard(path, true);
    RecordList list = records::LoadRecordList(*c);
    EXPECT_TRUE(list.LoadFailed);
    EXPECT_TRUE(list.records.empty());
}

}  // namespace
}  // namespace tarvel::test
