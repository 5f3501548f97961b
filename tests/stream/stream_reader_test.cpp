#include "stream/stream_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "card/card.h"
#include "media/bytes.h"
#include "recsim/recsim_test_util.h"
#include "stream/adts.h"

namespace tarvel::stream {
namespace {

using test::TempDir;

TEST(AdtsTest, FrequencyIndexBandsAndHeaderBits) {
    struct Case {
        uint32_t rate;
        int index;
    } cases[] = {{96000, 0},  {92017, 0}, {92016, 1}, {88200, 1}, {64000, 2}, {48000, 3},
                 {44100, 4},  {32000, 5}, {24000, 6}, {22050, 7}, {16000, 8}, {12000, 9},
                 {11025, 10}, {9391, 10}, {9390, 11}, {8000, 11}, {0, 11}};
    for (const Case& c : cases) {
        EXPECT_EQ(AdtsFrequencyIndex(c.rate), c.index) << c.rate;
    }
    // 48 kHz stereo, a frame of 0x1234 bytes.
    const auto h = MakeAdtsHeader(48000, 2, 0x1234);
    const uint8_t want[7] = {0xFF, 0xF1, 0x4C, 0x82, 0x46, 0x9F, 0xFC};
    EXPECT_EQ(std::memcmp(h.data(), want, 7), 0);
    // Seven channels reach into byte 2; the 13-bit length spans bytes 3 to 5.
    const auto h7 = MakeAdtsHeader(8000, 7, 0x1FFF);
    EXPECT_EQ(h7[2], 0x40 | (11 << 2) | 1);
    EXPECT_EQ(h7[3], ((7 << 6) | 3) & 0xFF);
    EXPECT_EQ(h7[4], 0xFF);
    EXPECT_EQ(h7[5], 0xFF);
}

TEST(BoxPayloadTest, ShortAndLongHeaders) {
    std::vector<uint8_t> box(64, 0);
    PutBe32(box.data(), 40);
    box[11] = 1;  // 24-byte header: payload is size − 24
    Payload p;
    ASSERT_TRUE(BoxPayload(box.data(), 40, &p));
    EXPECT_EQ(p.data, box.data() + 24);
    EXPECT_EQ(p.length, 16u);
    box[11] = 0;  // 32-byte header: payload length at 28
    PutBe32(box.data() + 28, 8);
    ASSERT_TRUE(BoxPayload(box.data(), 40, &p));
    EXPECT_EQ(p.data, box.data() + 32);
    EXPECT_EQ(p.length, 8u);
    PutBe32(box.data() + 28, 9);  // one byte too many
    EXPECT_FALSE(BoxPayload(box.data(), 40, &p));
    EXPECT_FALSE(BoxPayload(box.data(), 31, &p));
}

// A card with one record written by the simulator.
class StreamReaderTest : public testing::Test {
  protected:
    // `soundInStep` false: the stretch's boxes repeated as they are, none left out.
    void Write(uint32_t firstSlot, uint32_t slots, bool soundInStep = true) {
        path_ = test::MakeFatCard(dir_, "card.img");
        auto recorder = test::OpenRecorder(path_);
        ASSERT_TRUE(recorder);
        recsim::RecordSpec params;
        params.firstSlot = firstSlot;
        params.slots = slots;
        params.media = recsim::SharedMedia(352, 288);
        params.soundInStep = soundInStep;
        std::string error;
        ASSERT_TRUE(recorder->WriteRecord(params, &error)) << error;
        card_ = std::make_unique<card::Card>(path_, false);
        ASSERT_TRUE(card_->OpenCardVolume());
        area_ = records::AreaReader::ForCard(*card_);
    }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<card::Card> card_;
    std::unique_ptr<records::AreaReader> area_;
};

TEST_F(StreamReaderTest, ReadsTheSimulatorsBoxesAcrossSectorsSlotsAndTheWrap) {
    // From slot 250 of 256 on: the record crosses the first area file's end and the ring's.
    Write(250, 12, false);
    const auto media = recsim::SharedMedia(352, 288);
    StreamReader reader(*area_);
    reader.Reset(250 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    std::vector<const std::vector<uint8_t>*> expected = {&media->videoConfigBox,
                                                         &media->audioConfigBox};
    size_t boxes = 0;
    bool wrapped = false;
    while (reader.ReadNextBox()) {
        const std::vector<uint8_t>& want =
            boxes < 2 ? *expected[boxes] : media->boxes[(boxes - 2) % media->boxes.size()].bytes;
        ASSERT_EQ(static_cast<size_t>(reader.BoxLength()), want.size()) << boxes;
        ASSERT_EQ(std::memcmp(reader.Box(), want.data(), want.size()), 0) << boxes;
        wrapped = wrapped || reader.CursorSector() < 250 * 256;
        ++boxes;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_GT(boxes, 200u);
    EXPECT_EQ(reader.BoxCounter() + 1, static_cast<int32_t>(boxes));
    EXPECT_TRUE(reader.StreamEnded());
    EXPECT_FALSE(reader.ReadNextBox());
}

TEST_F(StreamReaderTest, KeyFrameSearchAndStepBackThroughTheCarry) {
    Write(3, 6);
    StreamReader reader(*area_);
    const auto media = recsim::SharedMedia(352, 288);
    // Start the search in the middle of slot 4: it finds the next key frame box.
    reader.Reset(4 * 256 + 100);
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.FindKeyFrameBox());
    EXPECT_TRUE(reader.BoxHeader().IsKeyFrame());
    const int32_t keySector = reader.CursorSector();
    const int32_t keyOffset = reader.Offset();
    std::vector<uint8_t> key(reader.Box(), reader.Box() + reader.BoxLength());
    // Step back: the box before it, ending where the key frame begins.
    reader.SetBoxCounter(1);
    ASSERT_TRUE(reader.StepBackBox());
    EXPECT_FALSE(reader.BoxHeader().IsKeyFrame());
    ASSERT_TRUE(reader.ReadNextBox());
    EXPECT_EQ(std::vector<uint8_t>(reader.Box(), reader.Box() + reader.BoxLength()), key);
    EXPECT_EQ(reader.CursorSector(), keySector);
    EXPECT_EQ(reader.Offset(), keyOffset);

    // Walk every box of the record, stepping back after each: the step always lands on
    // the box just read, whichever sector boundary the tags sit on.
    reader.Reset(3 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.ReadNextBox());
    int checked = 0;
    while (reader.ReadNextBox()) {
        std::vector<uint8_t> current(reader.Box(), reader.Box() + reader.BoxLength());
        const int32_t sector = reader.CursorSector(), offset = reader.Offset();
        ASSERT_TRUE(reader.StepBackBox()) << checked;
        ASSERT_TRUE(reader.ReadNextBox());
        ASSERT_EQ(std::vector<uint8_t>(reader.Box(), reader.Box() + reader.BoxLength()), current);
        ASSERT_EQ(reader.CursorSector(), sector);
        ASSERT_EQ(reader.Offset(), offset);
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(StreamReaderTest, BadSizesEndTheStreamAndStepBackGivesUp) {
    Write(3, 2);
    for (uint32_t size : {23u, 0x100001u}) {
        // A box whose size field is out of range, written over the second box.
        StreamReader reader(*area_);
        reader.Reset(3 * 256);
        ASSERT_TRUE(reader.SeekSector(0));
        ASSERT_TRUE(reader.ReadNextBox());
        uint8_t sector[512];
        const uint32_t at = static_cast<uint32_t>(reader.Offset());
        ASSERT_TRUE(area_->ReadAreaSector(static_cast<uint32_t>(reader.CursorSector()), sector));
        PutBe32(sector + at, size);
        auto recorder = test::OpenRecorder(path_);
        ASSERT_TRUE(
            recorder->WriteAreaSectors(static_cast<uint32_t>(reader.CursorSector()), 1, sector));
        recorder.reset();
        auto area = records::AreaReader::ForCard(*card_);
        StreamReader again(*area);
        again.Reset(3 * 256);
        ASSERT_TRUE(again.SeekSector(0));
        ASSERT_TRUE(again.ReadNextBox());
        EXPECT_FALSE(again.ReadNextBox()) << size;
        EXPECT_TRUE(again.StreamEnded());
    }
    // Nothing but zeros before the area's first box: the step back stops after a bounded
    // distance instead of running round the ring.
    StreamReader reader(*area_);
    reader.Reset(3 * 256);
    ASSERT_TRUE(reader.SeekSector(0));
    ASSERT_TRUE(reader.ReadNextBox());
    std::vector<uint8_t> first(reader.Box(), reader.Box() + reader.BoxLength());
    reader.SetBoxCounter(1);
    EXPECT_FALSE(reader.StepBackBox());
    // It leaves the reader where the box it started from begins.
    EXPECT_EQ(reader.CursorSector(), 3 * 256);
    EXPECT_EQ(reader.Offset(), 0);
    ASSERT_TRUE(reader.ReadNextBox());
    EXPECT_EQ(std::vector<uint8_t>(reader.Box(), reader.Box() + reader.BoxLength()), first);
}

TEST_F(StreamReaderTest, LoadFailuresReportTheirCodes) {
    Write(3, 1);
    records::AreaLayout layout = area_->Layout();
    layout.fileNames[1] = "missing.hcf";
    records::AreaReader broken(card_->Files(), layout);
    std::vector<int32_t> codes;
    StreamReader reader(broken, StreamReaderHooks{[&](int32_t c) { codes.push_back(c); }, {}, {}});
    reader.Reset(static_cast<int32_t>(layout.StdFileSectors));  // first sector of file 1
    EXPECT_FALSE(reader.SeekSector(0));
    EXPECT_EQ(codes, std::vector<int32_t>{kErrAreaFileNotOpened});
}

}  // namespace
}  // namespace tarvel::stream
