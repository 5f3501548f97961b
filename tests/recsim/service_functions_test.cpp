// The records list's service functions over simulated cards: dumps, the battery export,
// the slot listings and the deletion of the newest record.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "records/delete_last.h"
#include "records/rec_list_load.h"
#include "records/record_dumps.h"
#include "records/service_views.h"
#include "recsim/scenarios.h"
#include "recsim_test_util.h"

namespace tarvel::test {
namespace {

std::unique_ptr<card::Card> OpenCard(const std::string& path) {
    auto c = std::make_unique<card::Card>(path, std::filesystem::is_directory(path));
    EXPECT_TRUE(c->OpenCardVolume());
    return c;
}

class StandardRing : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = MakeImageCard(dir_, "image");
        auto recorder = OpenRecorder(path_);
        std::vector<recsim::ExpectedRecord> expected;
        std::string error;
        ASSERT_TRUE(recsim::WriteStandardScenario(*recorder, {}, &expected, &error)) << error;
        card_ = OpenCard(path_);
        list_ = records::LoadRecordList(*card_);
        ASSERT_EQ(list_.records.size(), 9u);
    }
    TempDir dir_;
    std::string path_;
    std::unique_ptr<card::Card> card_;
    records::RecordList list_;
};

TEST_F(StandardRing, FullDumpOfAOneSlotRecord) {
    EXPECT_EQ(records::FullDumpText(list_.records[2], 2, card_->Ring()),
              "rsr: [200 : 65]\n"
              "record #2\n"
              "bss:\n"
              " bss_index = 234\n"
              " recstate = (be)\n"
              "ess:\n"
              " ess_index = 234\n"
              " recstate = (be)\n"
              " startrec_cycles = 2005000000000\n"
              " cycles = 2005491520000\n"
              " d_cycles = 491520000\n"
              " f_cclk_copy = 196608000\n"
              " firmware version = 012A\n"
              " poweron_uid0 = 0x5EED0001\n"
              " dev_uid (HEX) = 0x00C0FFEE\n"
              " imei_sn = 1048576\n"
              " imei_sn (HEX) = 0x00100000\n"
              " audio_input_conf = 0\n"
              " audio_vox_level = 0\n"
              " rec_mode_flags = 1\n"
              " N_sectors_in_rsr = 65536\n"
              " N_sectors_in_standard_rsf = 32768\n"
              " N_sectors_in_the_last_rsf = 32768\n"
              " N_rsf = 2\n"
              "\n"
              " vbitrate/av_quality_level = 2000000/hi \n"
              " resolution = 720x576\n"
              " progscale/fldcoding = 1/0\n"
              " audio params = 48000/1/16\n"
              " audio input/vox level = mic/0");
}

TEST_F(StandardRing, DumpLinesForAMissingSerialAndTheShortDump) {
    const std::string full = records::FullDumpText(list_.records[3], 3, card_->Ring());
    EXPECT_NE(full.find("\n imei_sn = -1\n"), std::string::npos);
    EXPECT_NE(full.find("\n imei_sn (HEX) = 0xFFFFFFFF\n"), std::string::npos);
    EXPECT_NE(full.find("\n bss_index = 235\n recstate = ()\n"), std::string::npos);
    EXPECT_NE(full.find("\n ess_index = 250\n recstate = (e)\n"), std::string::npos);
    EXPECT_EQ(records::ShortDumpText(list_.records[0], 0, card_->Ring()),
              "rsr: [200 : 65]\n"
              "record #0\n"
              " startrec_cycles = 5000000000\n"
              " cycles = 19745600000\n"
              " d_cycles = 14745600000\n"
              " f_cclk_copy = 196608000\n"
              " ye = 15\n"
              " mo = 10\n"
              " md = 3\n"
              " ho = 9\n"
              " mi = 0\n"
              " se = 0\n"
              " audio_input_conf = 0\n"
              " poweron_uid0 = 0x5EED0001\n"
              " imei_sn = 123");
}

TEST_F(StandardRing, BlockListOfWrappingAndOneSlotRecords) {
    auto reader = records::AreaReader::ForCard(*card_);
    const auto wrapping = records::BlockListLines(*reader, list_.records[4], 256);
    ASSERT_EQ(wrapping.size(), 256u - 251 + 14 + 1);
    EXPECT_EQ(wrapping.front().rfind("0x000000FB hdr=1 imei_sn=0x0000007B uid0=0x5EED0001 "
                                     "label=1 recstate=(b) cycles=0x",
                                     0),
              0u)
        << wrapping.front();
    EXPECT_EQ(wrapping.back().rfind("0x0000000E hdr=1 imei_sn=0x0000007B uid0=0x5EED0001 "
                                    "label=20 recstate=(e) cycles=0x",
                                    0),
              0u)
        << wrapping.back();
    EXPECT_EQ(records::BlockListLines(*reader, list_.records[1], 256).size(), 1u);
}

TEST_F(StandardRing, ServiceSectorListInputRules) {
    auto reader = records::AreaReader::ForCard(*card_);
    struct Case {
        const char* first;
        const char* count;
        const char* firstOut;
        const char* countOut;
        size_t lines;
    };
    const Case cases[] = {
        {"-1", "2", "255", "2", 2},       {"abc", "1", "0", "1", 1},    {"515", "1", "3", "1", 1},
        {"31", "1000", "31", "256", 256}, {"0", "-5", "0", "128", 128}, {"0", "x", "0", "128", 128},
        {"-513", "1", "255", "1", 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.first) + " " + tc.count);
        const auto result = records::ServiceSectorList(*reader, 256, tc.first, tc.count);
        EXPECT_EQ(result.firstText, tc.firstOut);
        EXPECT_EQ(result.countText, tc.countOut);
        EXPECT_EQ(result.lines.size(), tc.lines);
    }
    const auto slot31 = records::ServiceSectorList(*reader, 256, "31", "1");
    EXPECT_EQ(slot31.lines[0],
              "0x0000001F hdr=1 uid0=0x5EED0001 label=1017 recstate=(c) cycles=0x0000048F434B4200");
    // An unwritten slot shows what it holds, with hdr=0.
    const auto gap = records::ServiceSectorList(*reader, 256, "34", "2");
    EXPECT_EQ(gap.lines[1],
              "0x00000023 hdr=0 uid0=0x00000000 label=0 recstate=() cycles=0x0000000000000000");
    EXPECT_TRUE(records::ServiceSectorList(*reader, 0, "5", "5").lines.empty());
}

TEST_F(StandardRing, ServiceSectorListInPiecesMatchesTheWholeList) {
    // The window lists a long run a piece at a time; the pieces must join into the same
    // lines, the buffer carrying over unreadable slots as in one pass.
    auto reader = records::AreaReader::ForCard(*card_);
    const auto whole = records::ServiceSectorList(*reader, 256, "250", "200");
    const records::SsListRange range = records::NormalizeSsListRange(256, "250", "200");
    ASSERT_EQ(range.first, 250);
    ASSERT_EQ(range.count, 200);
    std::vector<std::string> lines;
    card::ServiceSector buffer;
    int64_t next = range.first;
    for (int64_t left = range.count; left > 0; left -= 7) {
        next = records::AppendServiceSectorLines(*reader, 256, next, std::min<int64_t>(left, 7),
                                                 buffer, lines);
    }
    EXPECT_EQ(lines, whole.lines);
    EXPECT_EQ(next, (250 + 200) % 256);
    EXPECT_EQ(records::NormalizeSsListRange(0, "5", "5").count, 0);
}

TEST(ServiceSectorList, NegativeCountOnASmallRingRepeatsSlots) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image", {4, 4});  // 64 slots
    auto c = OpenCard(path);
    auto reader = records::AreaReader::ForCard(*c);
    const auto result = records::ServiceSectorList(*reader, 64, "60", "-5");
    EXPECT_EQ(result.countText, "128");
    ASSERT_EQ(result.lines.size(), 128u);
    EXPECT_EQ(result.lines[4].substr(0, 10), "0x00000000");
    EXPECT_EQ(result.lines[68].substr(0, 10), "0x00000000");
    EXPECT_EQ(records::RingSummaryText(c->Ring()),
              "N_s_s = 64 = 0x00000040, s_s_bgn = 16777183 = 0x00FFFFDF, s_s_end = 16777183 = "
              "0x00FFFFDF");
}

TEST(BatteryExport, LinesInRingOrderWithDecimalCommas) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    {
        auto recorder = OpenRecorder(path);
        recsim::RecordSpec single;
        single.firstSlot = 3;
        single.f_cclk_copy = 0;  // stands for 196,608,000
        single.secondsPerSlot = 12.5;
        single.batteryAdc = 2900;
        ASSERT_TRUE(recorder->WriteRecord(single));
        recsim::RecordSpec wrapping;
        wrapping.firstSlot = 254;
        wrapping.slots = 4;
        wrapping.startrec_cycles = 99'000'000'000;
        wrapping.f_cclk_copy = 1000;
        wrapping.secondsPerSlot = 1;
        wrapping.batteryAdc = 3000;
        wrapping.batteryStep = -10;
        ASSERT_TRUE(recorder->WriteRecord(wrapping));
        ASSERT_TRUE(recorder->SetRing(2, 1));
    }
    auto c = OpenCard(path);
    records::RecordList list = records::LoadRecordList(*c);
    ASSERT_EQ(list.records.size(), 2u);
    auto reader = records::AreaReader::ForCard(*c);
    EXPECT_EQ(records::BatteryExportText(*reader, list.records[0], 256), "[12,50] > 3,89404\n");
    // Stopped on the way, the export has no text.
    std::atomic<bool> stop{true};
    EXPECT_EQ(records::BatteryExportText(*reader, list.records[1], 256, &stop), std::nullopt);
    const std::string expected =
        "[1,00] > 4,02832\n[2,00] > 4,01489\n[3,00] > 4,00146\n[4,00] > 3,98804\n";
    EXPECT_EQ(records::BatteryExportText(*reader, list.records[1], 256), expected);

    TempDir out;
    const base::Outcome written =
        records::WriteBatteryExport(*reader, list.records[1], 256, out.path());
    const std::string file = written.message;
    EXPECT_TRUE(written.Ok());
    EXPECT_EQ(file, out / "2015-10-03_09-05-00_accum.dat");
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), expected);
    const base::Outcome missing =
        records::WriteBatteryExport(*reader, list.records[1], 256, out / "missing");
    EXPECT_TRUE(missing.IsFailed());
    EXPECT_EQ(missing.detail, out / "missing" + ": cannot write 2015-10-03_09-05-00_accum.dat");
    // A stopped export leaves no file behind.
    TempDir stopped;
    EXPECT_TRUE(records::WriteBatteryExport(*reader, list.records[1], 256, stopped.path(), &stop)
                    .IsStopped());
    EXPECT_TRUE(FilesIn(stopped.path()).empty());

    // A slot without a service sector is passed over.
    {
        auto recorder = OpenRecorder(path);
        ASSERT_TRUE(recorder->WriteSlotServiceSector(255, card::ServiceSector{}));
    }
    auto fresh = records::AreaReader::ForCard(*c);
    EXPECT_EQ(records::BatteryExportText(*fresh, list.records[1], 256),
              "[1,00] > 4,02832\n[3,00] > 4,00146\n[4,00] > 3,98804\n");
}

// Deletion of the newest record on a FAT volume.
class DeleteLast : public ::testing::Test {
  protected:
    void Write(const std::vector<std::pair<uint32_t, uint32_t>>& records, uint32_t begin,
               uint32_t end) {
        path_ = MakeFatCard(dir_, "card.img", 2048);
        auto recorder = OpenRecorder(path_);
        uint64_t start = 1'000'000;
        for (auto [first, slots] : records) {
            recsim::RecordSpec params;
            params.firstSlot = first;
            params.slots = slots;
            params.startrec_cycles = start;
            start += 1'000'000'000'000ull;
            ASSERT_TRUE(recorder->WriteRecord(params));
        }
        ASSERT_TRUE(recorder->SetRing(begin, end));
    }
    // rec_end_sectnum of both copies on the disk, as slots.
    std::vector<uint32_t> EndSlotsOnDisk(const card::Card& c) {
        std::vector<uint32_t> slots;
        for (uint32_t info : {c.State().Info0Sector, c.State().Info1Sector}) {
            const auto bytes = ReadBytes(path_, (uint64_t{info} + 2048) * 512, 512);
            card::ServiceSector ss;
            std::memcpy(ss.data(), bytes.data(), 512);
            slots.push_back((ss.rec_end_sectnum() - ss.rsr_sectnum()) / 256);
        }
        return slots;
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(DeleteLast, WrapsBelowTheAreaStartAndWorksTwiceInARow) {
    Write({{200, 31}, {0, 10}}, 199, 9);
    auto c = OpenCard(path_);
    records::RecordList list = records::LoadRecordList(*c);
    ASSERT_EQ(list.records.size(), 2u);
    auto outcome = records::DeleteLastRecord(*c, list.records.back(), list.LoadFailed);
    EXPECT_TRUE(outcome.Ok());
    EXPECT_EQ(outcome.message, "The last record deleted successfully.");
    EXPECT_EQ(EndSlotsOnDisk(*c), (std::vector<uint32_t>{255, 255}));

    outcome = records::DeleteLastRecord(*c, list.records.front(), false);
    EXPECT_TRUE(outcome.Ok());
    EXPECT_EQ(EndSlotsOnDisk(*c), (std::vector<uint32_t>{199, 199}));
    auto reopened = OpenCard(path_);
    EXPECT_FALSE(records::RingHasRecords(reopened->Buffer()));
}

TEST_F(DeleteLast, EmptySlotsAfterTheRecordLeaveNothingOfItInTheRing) {
    Write({{10, 10}, {30, 10}}, 9, 45);
    auto c = OpenCard(path_);
    records::RecordList list = records::LoadRecordList(*c);
    ASSERT_EQ(list.records.size(), 2u);
    ASSERT_TRUE(records::DeleteLastRecord(*c, list.records.back(), false).Ok());
    EXPECT_EQ(EndSlotsOnDisk(*c), (std::vector<uint32_t>{29, 29}));
    auto reopened = OpenCard(path_);
    records::RecordList after = records::LoadRecordList(*reopened);
    ASSERT_EQ(after.records.size(), 1u);
    EXPECT_EQ(after.records[0].ess_index, 19);
}

TEST_F(DeleteLast, RefusedAfterAFailedWalkAndOnAnImage) {
    Write({{10, 10}}, 9, 19);
    auto c = OpenCard(path_);
    records::RecordList list = records::LoadRecordList(*c);
    const std::string before = FileDigest(path_);
    auto outcome = records::DeleteLastRecord(*c, list.records.back(), true);
    EXPECT_TRUE(outcome.IsFailed());
    EXPECT_EQ(outcome.message, "The last record deleting attempt failure!");
    EXPECT_EQ(FileDigest(path_), before);

    const std::string image = MakeImageCard(dir_, "image");
    {
        auto recorder = OpenRecorder(image);
        recsim::RecordSpec params;
        params.firstSlot = 5;
        params.slots = 3;
        ASSERT_TRUE(recorder->WriteRecord(params));
    }
    auto imageCard = OpenCard(image);
    records::RecordList imageList = records::LoadRecordList(*imageCard);
    ASSERT_EQ(imageList.records.size(), 1u);
    const uint32_t end = imageCard->Buffer().rec_end_sectnum();
    const std::string info = FileDigest(image + "/hc00info.hcf");
    outcome = records::DeleteLastRecord(*imageCard, imageList.records.back(), false);
    EXPECT_TRUE(outcome.IsFailed());
    EXPECT_EQ(imageCard->Buffer().rec_end_sectnum(), end);
    EXPECT_EQ(FileDigest(image + "/hc00info.hcf"), info);
}

}  // namespace
}  // namespace tarvel::test
