// What the simulator puts on a card: the stream in the slots' data sectors, the record
// service sectors and the ring values in both copies.

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/bytes.h"
#include "records/area_reader.h"
#include "recsim_test_util.h"

namespace tarvel::test {
namespace {

struct ParsedBox {
    uint32_t size;
    bool header32;
    uint16_t streamType;
    uint32_t sampleFlags;
    std::vector<uint8_t> payload;
};

// The stream of a record from its first slot: the data sectors in order, service sectors
// left out.
std::vector<uint8_t> StreamBytes(records::AreaReader& reader, uint32_t firstSlot, uint32_t slots) {
    std::vector<uint8_t> bytes;
    uint8_t sector[512];
    for (uint32_t k = 0; k < slots; ++k) {
        for (uint32_t s = 0; s < 255; ++s) {
            EXPECT_TRUE(reader.ReadAreaSector((firstSlot + k) % 256 * 256 + s, sector));
            bytes.insert(bytes.end(), sector, sector + 512);
        }
    }
    return bytes;
}

std::vector<ParsedBox> ParseBoxes(const std::vector<uint8_t>& bytes) {
    std::vector<ParsedBox> boxes;
    size_t at = 0;
    while (at + 24 <= bytes.size()) {
        const uint8_t* p = bytes.data() + at;
        const uint32_t size = GetBe32(p);
        if (std::memcmp(p + 4, "qbox", 4) != 0) {
            break;
        }
        EXPECT_GE(size, 24u);
        EXPECT_LE(size, 0x100000u);
        ParsedBox box;
        box.size = size;
        box.header32 = (p[11] & 1) == 0;
        box.streamType = static_cast<uint16_t>(p[12] << 8 | p[13]);
        box.sampleFlags = GetBe32(p + 16);
        const size_t header = box.header32 ? 32 : 24;
        const size_t length = box.header32 ? GetBe32(p + 28) : size - 24;
        EXPECT_EQ(header + length, size);
        box.payload.assign(p + header, p + header + length);
        boxes.push_back(std::move(box));
        at += (size + 3) & ~3u;
    }
    return boxes;
}

// Annex B from length-prefixed units, skipping meta-information when flagged.
std::vector<uint8_t> AnnexB(const ParsedBox& box) {
    std::vector<uint8_t> out;
    size_t at = (box.sampleFlags & 0x40) ? 16 : 0;
    while (at + 4 <= box.payload.size()) {
        const uint32_t n = GetBe32(box.payload.data() + at);
        at += 4;
        if (at + n > box.payload.size()) {
            ADD_FAILURE() << "NAL unit runs past the payload";
            break;
        }
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), box.payload.begin() + static_cast<ptrdiff_t>(at),
                   box.payload.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}

TEST(Simulator, WritesAQboxStreamThatDecodesAndStampsEverySlot) {
    TempDir dir;
    const std::string path = MakeFatCard(dir, "card.img");
    auto recorder = OpenRecorder(path);
    ASSERT_TRUE(recorder);
    recsim::RecordSpec params;
    params.firstSlot = 250;  // crosses the end of the first area file and of the ring
    params.slots = 12;
    params.media = recsim::SharedMedia(720, 576);
    ASSERT_TRUE(params.media);
    std::string error;
    ASSERT_TRUE(recorder->WriteRecord(params, &error)) << error;

    card::Card c(path, false);
    ASSERT_TRUE(c.OpenCardVolume());
    records::AreaReader reader(c.Files(), records::AreaLayout::FromState(c.State()));
    const std::vector<ParsedBox> boxes = ParseBoxes(StreamBytes(reader, 250, 12));
    ASSERT_GT(boxes.size(), 100u);
    // The configuration boxes lead, then a sound box and a key frame (a conversion starts
    // with the box before the first key frame); sound boxes carry their rate and channel
    // count; both header sizes occur.
    EXPECT_EQ(boxes[0].streamType, 2);
    EXPECT_EQ(boxes[0].sampleFlags, 0x01u);
    EXPECT_EQ(boxes[1].streamType, 1);
    EXPECT_EQ(boxes[1].sampleFlags, 0x41u);
    size_t firstVideo = 2;
    while (firstVideo < boxes.size() && boxes[firstVideo].streamType != 2) {
        ++firstVideo;
    }
    ASSERT_LT(firstVideo, boxes.size());
    EXPECT_GT(firstVideo, 2u);
    EXPECT_EQ(boxes[firstVideo - 1].streamType, 1);
    EXPECT_EQ(boxes[firstVideo].sampleFlags & 0x04, 0x04u);
    size_t keyFrames = 0, audio = 0, long24 = 0, long32 = 0;
    for (const auto& box : boxes) {
        keyFrames += box.streamType == 2 && (box.sampleFlags & 0x04);
        (box.header32 ? long32 : long24) += 1;
        if (box.streamType == 1 && box.sampleFlags == 0x40) {
            ++audio;
            EXPECT_EQ(GetBe32(box.payload.data()), 48000u);
            EXPECT_EQ(GetBe32(box.payload.data() + 8), 1u);
        }
    }
    EXPECT_GE(keyFrames, 2u);
    EXPECT_GT(audio, 50u);
    EXPECT_GT(long24, 0u);
    EXPECT_GT(long32, 0u);

    // Every slot's sector 255: the record's identity, advancing labels, the configuration
    // boxes at byte 128, the position text.
    card::ServiceSector first;
    for (uint32_t k = 0; k < 12; ++k) {
        card::ServiceSector ss;
        bool isSs = false;
        ASSERT_TRUE(reader.ReadSlotServiceSector((250 + k) % 256, ss, &isSs));
        ASSERT_TRUE(isSs);
        if (k == 0) {
            first = ss;
            EXPECT_EQ(ss.recstate(), 1);
        }
        EXPECT_TRUE(
            card::IsNextSlotOfRecord(first, 250, ss, static_cast<int32_t>((250 + k) % 256), 256));
        EXPECT_EQ(std::memcmp(ss.data() + 128, params.media->videoConfigBox.data(),
                              params.media->videoConfigBox.size()),
                  0);
        EXPECT_EQ(ss.data()[448], ',');
        EXPECT_GT(ss.cycles(), ss.startrec_cycles());
    }

    // The key frame decodes to a 720 x 576 picture after the configuration box.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_TRUE(codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    std::vector<uint8_t> unit = AnnexB(boxes[0]);
    const std::vector<uint8_t> key = AnnexB(boxes[firstVideo]);
    unit.insert(unit.end(), key.begin(), key.end());
    AVPacket* pkt = av_packet_alloc();
    pkt->data = unit.data();
    pkt->size = static_cast<int>(unit.size());
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    avcodec_send_packet(ctx, nullptr);
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
    EXPECT_EQ(frame->width, 720);
    EXPECT_EQ(frame->height, 576);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

TEST(Simulator, UpdatesTheRingInBothCopies) {
    TempDir dir;
    const std::string path = MakeFatCard(dir, "card.img", 2048);
    {
        auto recorder = OpenRecorder(path);
        recsim::RecordSpec params;
        params.firstSlot = 10;
        params.slots = 5;
        ASSERT_TRUE(recorder->WriteRecord(params));
    }
    card::Card c(path, false);
    ASSERT_TRUE(c.OpenCardVolume());
    const uint32_t rsr = c.State().AreaFirstSector + 2048;
    for (uint32_t info : {c.State().Info0Sector, c.State().Info1Sector}) {
        card::ServiceSector ss;
        const auto bytes = ReadBytes(path, (uint64_t{info} + 2048) * 512, 512);
        ASSERT_EQ(bytes.size(), 512u);
        std::memcpy(ss.data(), bytes.data(), 512);
        EXPECT_TRUE(ss.HasSignature());
        EXPECT_EQ(ss.rsr_sectnum(), rsr);
        EXPECT_EQ(ss.N_sectors_in_rsr(), 256u * 256);
        EXPECT_EQ(ss.rec_bgn_sectnum(), rsr + 9 * 256);
        EXPECT_EQ(ss.rec_end_sectnum(), rsr + 14 * 256);
    }
    EXPECT_EQ(c.Ring().BeginSlot, 9u);
    EXPECT_EQ(c.Ring().EndSlot, 14u);
}

}  // namespace
}  // namespace tarvel::test
