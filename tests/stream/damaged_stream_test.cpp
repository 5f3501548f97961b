// The stream reader and the searches built on it over damaged areas: area files cut short,
// areas of nothing but zeros, areas of more than 2^31 sectors.

#include <gtest/gtest.h>

#include <filesystem>

#include "card/card.h"
#include "media/bytes.h"
#include "records/rec_list_load.h"
#include "recsim/media_encoder.h"
#include "recsim/recsim_test_util.h"
#include "stream/movie_conv.h"
#include "stream/range.h"
#include "stream/stream_reader.h"

namespace tarvel::stream {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kFileSectors = 2048;  // area files of 1 MiB: a ring of 16 slots

class DamagedStreamTest : public testing::Test {
  protected:
    void SetUp() override {
        card_ = test::MakeImageCard(dir_, "image", {1, 1});
        Open();
    }
    void Open() {
        c_ = std::make_unique<card::Card>(card_, true);
        ASSERT_TRUE(c_->OpenCardVolume());
        ASSERT_TRUE(c_->State().MarkedOut);
        area_ = records::AreaReader::ForCard(*c_);
    }
    std::string FileOf(uint64_t sector) const {
        return card_ + "/" + card::AreaFileName(static_cast<int>(sector / kFileSectors));
    }
    void Put(uint64_t sector, uint32_t offset, const std::vector<uint8_t>& bytes) {
        test::WriteBytes(FileOf(sector), sector % kFileSectors * 512 + offset, bytes);
    }
    void CutFile(int index, uint64_t sectors) {
        fs::resize_file(card_ + "/" + card::AreaFileName(index), sectors * 512);
    }

    test::TempDir dir_;
    std::string card_;
    std::unique_ptr<card::Card> c_;
    std::unique_ptr<records::AreaReader> area_;
};

// A box header that starts in a sector's last bytes of an area file cut short there: the
// search must end instead of reading the same sector again and again.
TEST_F(DamagedStreamTest, KeyFrameSearchEndsWhereTheFileIsCutInAHeader) {
    Put(99, 504, {0, 0, 0, 64, 'q', 'b', 'o', 'x'});
    // Cut after the card was read, as a card pulled out while it is read is.
    CutFile(0, 100);
    StreamReader reader(*area_);
    reader.Reset(99);
    ASSERT_TRUE(reader.SeekSector(0));
    EXPECT_FALSE(reader.FindKeyFrameBox());
    EXPECT_GE(reader.Offset(), 0);
    EXPECT_LE(reader.Offset(), 512);
}

// Nothing but zeros: a search whose own limit is never reached stops after one round of the
// ring, and the preview's position search over a record that fills the ring gives up.
TEST_F(DamagedStreamTest, SearchesOverAnEmptyRingEnd) {
    StreamReader reader(*area_);
    reader.Reset(0);
    ASSERT_TRUE(reader.SeekSector(0));
    EXPECT_FALSE(reader.FindKeyFrameBox({[] { return false; }, false}));

    records::TRecord whole;
    whole.bss_index = 3;
    whole.ess_index = 2;
    whole.ringSlots = 16;
    whole.ess.set_N_sectors_in_rsr(16 * 256);
    EXPECT_FALSE(FindPositionFrame(*area_, whole, 16, 5).found);
}

// A step back that cannot load the sector before it, nor reload where it began, leaves the
// offset inside the sector buffer.
TEST_F(DamagedStreamTest, FailedStepBackKeepsTheOffsetInItsSector) {
    // A 600-byte box from the ring's last data sector across the wrap into sector 0.
    const auto box = recsim::MakeQBox(recsim::kStreamVideo, 0, std::vector<uint8_t>(576, 7), false);
    ASSERT_EQ(box.size(), 600u);
    const uint64_t last = 2 * kFileSectors - 2;  // sector 4095 is a service sector
    Put(last, 0, std::vector<uint8_t>(box.begin(), box.begin() + 512));
    Put(0, 0, std::vector<uint8_t>(box.begin() + 512, box.end()));
    StreamReader reader(*area_);
    reader.Reset(static_cast<int64_t>(last));
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.ReadNextBox());
    ASSERT_EQ(reader.CursorSector(), 0);
    ASSERT_EQ(reader.Offset(), 88);
    CutFile(0, 0);
    CutFile(1, kFileSectors - 2);
    reader.SetBoxCounter(2);
    EXPECT_FALSE(reader.StepBackBox());
    EXPECT_GE(reader.Offset(), 0);
    EXPECT_LE(reader.Offset(), 512);
}

// Bytes at offset 128 of a record service sector that carry a plausible size but are no
// "qbox" box are no configuration: the conversion fails as for a bad configuration length.
TEST_F(DamagedStreamTest, ConfigurationBoxNeedsItsType) {
    auto recorder = test::OpenRecorder(card_);
    recsim::RecordSpec params;
    params.firstSlot = 1;
    params.slots = 2;
    params.media = recsim::SharedMedia(352, 288);
    ASSERT_TRUE(recorder->WriteRecord(params));
    recorder.reset();
    for (uint32_t slot : {1u, 2u}) {
        Put(slot * 256 + 255, 128 + 4, {'x', 'b', 'o', 'x'});
    }
    Open();
    const records::RecordList list = records::LoadRecordList(*c_);
    ASSERT_EQ(list.records.size(), 1u);
    const std::string out = dir_ / "out";
    fs::create_directory(out);
    ConvRequest request;
    request.OutputDir = out + "/";
    request.OutputName = "movie";
    request.record = list.records[0];
    request.RangeStart = 256;
    std::atomic<bool> terminated{false};
    ConvState state;
    RunConversion(*area_, request, terminated, state, {});
    EXPECT_TRUE(state.ConvFailed);
    EXPECT_EQ(state.ConvError, kErrConfigLength);
    EXPECT_TRUE(fs::is_empty(out));
}

// A card whose service sector gives a ring far shorter than its area (2 GiB), with a record
// without a stream that wraps round the ring: its end lies nearly the whole area after its
// start in area sectors, and the conversion's search for a key frame must give up after the
// record's slots instead of reading the area through.
TEST(ShortRingTest, ConversionOfAWrappingRecordReadsItsSlotsNotTheArea) {
    test::TempDir dir;
    const std::string path = test::MakeImageCard(dir, "image", {1024, 1024});
    {
        auto recorder = test::OpenRecorder(path);
        card::ServiceSector ss = recorder->CardSector();
        ss.set_N_sectors_in_rsr(16 * 256);
        ASSERT_TRUE(recorder->WriteCardSector(ss));
        recsim::RecordSpec params;
        params.firstSlot = 14;
        params.slots = 4;
        ASSERT_TRUE(recorder->WriteRecord(params));
    }
    card::Card c(path, true);
    ASSERT_TRUE(c.OpenCardVolume());
    const records::RecordList list = records::LoadRecordList(c);
    ASSERT_EQ(list.records.size(), 1u);
    ASSERT_EQ(list.records[0].ess_index, 1);
    const std::string out = dir / "out";
    fs::create_directory(out);
    ConvRequest request;
    request.OutputDir = out + "/";
    request.OutputName = "movie";
    request.record = list.records[0];
    request.RangeStart = 14 * 256;
    auto area = records::AreaReader::ForCard(c);
    std::atomic<bool> terminated{false};
    ConvState state;
    RunConversion(*area, request, terminated, state, {});
    EXPECT_TRUE(state.ConvFailed);
    EXPECT_EQ(state.ConvError, kErrNoKeyFrame);
    EXPECT_LT(area->SectorsRead(), 16u * 256);
    EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace tarvel::stream
