// The preview's reading, decoding and pictures, on records written by the simulator.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "card/card.h"
#include "media/bytes.h"
#include "records/rec_list_load.h"
#include "recsim/recsim_test_util.h"
#include "stream/frame_analysis.h"
#include "stream/preview_decoder.h"
#include "stream/preview_picture.h"
#include "stream/range.h"

namespace tarvel::stream {
namespace {

using test::TempDir;

// The NAL units of a simulator box with start codes, built here without the code under test.
void AppendNals(const std::vector<uint8_t>& box, std::vector<uint8_t>& out) {
    const uint32_t flags = GetBe32(box.data() + 8) & 0xFFFFFF;
    size_t pos = flags & 1 ? 24 : 32;
    const size_t end = flags & 1 ? GetBe32(box.data()) : 32 + GetBe32(box.data() + 28);
    if (GetBe32(box.data() + 16) & 0x40) {
        pos += 16;
    }
    while (pos + 4 < end) {
        const uint32_t n = GetBe32(box.data() + pos);
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), box.begin() + pos + 4, box.begin() + pos + 4 + n);
        pos += 4 + n;
    }
}

// The first key frame of the simulator's stretch, decoded straight with libavcodec.
struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;
    int ys = 0, cs = 0;
};
Reference DecodeReference(const recsim::EncodedMedia& media) {
    std::vector<uint8_t> data;
    AppendNals(media.videoConfigBox, data);
    for (const auto& box : media.boxes) {
        if (box.keyFrame) {
            AppendNals(box.bytes, data);
            break;
        }
    }
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    pkt->data = data.data();
    pkt->size = static_cast<int>(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    avcodec_send_packet(ctx, nullptr);
    AVFrame* f = av_frame_alloc();
    Reference ref;
    if (avcodec_receive_frame(ctx, f) == 0) {
        ref.width = f->width;
        ref.height = f->height;
        ref.ys = f->linesize[0];
        ref.cs = f->linesize[1];
        ref.y.assign(f->data[0], f->data[0] + ref.ys * f->height);
        ref.cb.assign(f->data[1], f->data[1] + ref.cs * (f->height / 2));
        ref.cr.assign(f->data[2], f->data[2] + ref.cs * (f->height / 2));
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ref;
}

// The pixel the preview must show at (j, i), from the reference planes.
uint32_t ExpectedPixel(const Reference& ref, int s, int j, int i) {
    const int Y = ref.y[(i << s) * ref.ys + (j << s)];
    const int u = ref.cb[((i << s) >> 1) * ref.cs + ((j << s) >> 1)] - 128;
    const int v = ref.cr[((i << s) >> 1) * ref.cs + ((j << s) >> 1)] - 128;
    auto clamp = [](int x) { return static_cast<uint32_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
    const uint32_t r = clamp(((Y << 10) + 1436 * v + 512) >> 10);
    const uint32_t g = clamp(((Y << 10) - 352 * u - 731 * v + 512) >> 10);
    const uint32_t b = clamp(((Y << 10) + 1815 * u + 512) >> 10);
    return r << 16 | g << 8 | b;
}

class PreviewTest : public testing::Test {
  protected:
    // Writes one record into a card image directory and lists it.
    records::TRecord Write(int width, int height, uint32_t firstSlot, uint32_t slots,
                           bool withStream = true) {
        path_ = test::MakeImageCard(dir_, "image");
        auto recorder = test::OpenRecorder(path_);
        recsim::RecordSpec params;
        params.firstSlot = firstSlot;
        params.slots = slots;
        params.batteryAdc = 2904;
        if (withStream) {
            params.media = recsim::SharedMedia(width, height);
        }
        std::string error;
        EXPECT_TRUE(recorder->WriteRecord(params, &error)) << error;
        recorder.reset();
        card_ = std::make_unique<card::Card>(path_, true);
        EXPECT_TRUE(card_->OpenCardVolume());
        records::RecordList list = records::LoadRecordList(*card_);
        EXPECT_EQ(list.records.size(), 1u);
        return list.records.empty() ? records::TRecord{} : list.records[0];
    }
    uint32_t Ring() const { return card_->Ring().RingSlots; }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<card::Card> card_;
};

TEST_F(PreviewTest, KeyFramePicturesOfCifAndD1FollowTheFormulas) {
    struct Case {
        int width, height, step;
    } cases[] = {{352, 288, 0}, {720, 576, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const records::TRecord record = Write(c.width, c.height, 3, 4);
        auto area = records::AreaReader::ForCard(*card_);
        const PositionFrame frame = FindPositionFrame(*area, record, Ring(), 0);
        ASSERT_TRUE(frame.found);
        EXPECT_EQ(frame.slot, 3);
        EXPECT_EQ(frame.sixteenth, 0);
        PreviewDecoder preview;
        EXPECT_EQ(preview.Take(frame).kind, PreviewDecoder::Decoded::Kind::Nothing);
        PreviewDecoder::Decoded d = preview.DecodePending();
        ASSERT_EQ(d.kind, PreviewDecoder::Decoded::Kind::Picture);
        // The pending key frame is decoded once.
        EXPECT_EQ(preview.DecodePending().kind, PreviewDecoder::Decoded::Kind::Nothing);

        const Reference ref = DecodeReference(*recsim::SharedMedia(c.width, c.height));
        ASSERT_EQ(ref.width, c.width);
        const int lastColumn = c.width == 352 ? 351 : 359;
        const std::pair<int, int> pixels[] = {{0, 0},    {lastColumn, 287}, {179, 143},
                                              {17, 200}, {300, 31},         {lastColumn, 0}};
        for (auto [j, i] : pixels) {
            EXPECT_EQ(d.picture.At(j, i), ExpectedPixel(ref, c.step, j, i)) << j << "," << i;
        }
        if (c.width == 352) {
            // Beyond the CIF frame the last column repeats.
            EXPECT_EQ(d.picture.At(359, 100), d.picture.At(351, 100));
        }
        // The picture is no blank one.
        EXPECT_NE(d.picture.At(179, 143), kBlankPixel);
        EXPECT_EQ(frame.serviceSector.battery_adc(), 2904u);
    }
}

TEST_F(PreviewTest, EveryPositionOfAWrappingRecordShowsAPictureAndAResetFreesTheDecoder) {
    const records::TRecord record = Write(352, 288, 250, 9);  // wraps at 256
    auto area = records::AreaReader::ForCard(*card_);
    PreviewDecoder preview;
    for (int32_t position = 0; position <= TrackBarMax(record); ++position) {
        const PositionFrame frame = FindPositionFrame(*area, record, Ring(), position);
        ASSERT_TRUE(frame.found) << position;
        preview.Take(frame);
        EXPECT_EQ(preview.DecodePending().kind, PreviewDecoder::Decoded::Kind::Picture);
    }
    EXPECT_TRUE(preview.Decoder().Allocated());
    preview.Reset();
    EXPECT_FALSE(preview.Decoder().Allocated());
    EXPECT_FALSE(preview.HasPending());
}

TEST_F(PreviewTest, AStreamWithoutKeyFramesGivesUpWithinTheRecord) {
    const records::TRecord record = Write(352, 288, 10, 120, false);
    auto area = records::AreaReader::ForCard(*card_);
    const PositionFrame frame = FindPositionFrame(*area, record, Ring(), 119);
    EXPECT_FALSE(frame.found);
    EXPECT_FALSE(frame.areaFileFailed);
    EXPECT_FALSE(frame.stopped);
    // It stepped back to the sixteenth before the record's first slot, and read each sector
    // of the record about once: a slot ahead of the position, then 18 per step back.
    EXPECT_EQ(frame.slot, 9);
    EXPECT_EQ(frame.sixteenth, 15);
    EXPECT_LT(area->SectorsRead(), 120u * 16 * 18 + 512);
    PreviewDecoder preview;
    preview.Take(frame);
    EXPECT_EQ(preview.DecodePending().kind, PreviewDecoder::Decoded::Kind::Nothing);
}

TEST_F(PreviewTest, AMissingAreaFileIsReported) {
    const records::TRecord record = Write(352, 288, 3, 4);
    std::filesystem::remove(path_ + "/hcpt0000.hcf");
    auto area = records::AreaReader::ForCard(*card_);
    const PositionFrame frame = FindPositionFrame(*area, record, Ring(), 1);
    EXPECT_FALSE(frame.found);
    EXPECT_TRUE(frame.areaFileFailed);
}

TEST_F(PreviewTest, ThumbnailIsTheFirstKeyFrame) {
    const records::TRecord record = Write(720, 576, 0, 3);
    auto area = records::AreaReader::ForCard(*card_);
    PreviewDecoder decoder;
    auto picture = FirstKeyFramePicture(*area, record, Ring(), decoder);
    ASSERT_TRUE(picture);
    const Reference ref = DecodeReference(*recsim::SharedMedia(720, 576));
    EXPECT_EQ(picture->At(100, 100), ExpectedPixel(ref, 1, 100, 100));
    std::atomic<bool> stop{true};
    EXPECT_FALSE(FirstKeyFramePicture(*area, record, Ring(), decoder, &stop));
}

// Synthetic planes of one colour, with a line size other than the width.
struct Planes {
    std::vector<uint8_t> y, cb, cr;
    FramePlanes frame;
    Planes(int width, int height, int lineSize, uint8_t Y, uint8_t Cb, uint8_t Cr)
        : y(lineSize * height, Y),
          cb(lineSize / 2 * height / 2, Cb),
          cr(lineSize / 2 * height / 2, Cr) {
        frame.width = width;
        frame.height = height;
        frame.plane[0] = y.data();
        frame.plane[1] = cb.data();
        frame.plane[2] = cr.data();
        frame.lineSize[0] = lineSize;
        frame.lineSize[1] = frame.lineSize[2] = lineSize / 2;
    }
};

TEST(PreviewPictureTest, WidthChoosesTheScaleAndTheBlankPicture) {
    // The scale follows the width whatever the decoder's line alignment is.
    struct Case {
        int width, height, lineSize;
        bool shown;
    } cases[] = {{720, 576, 768, true}, {720, 576, 752, true},  {352, 288, 384, true},
                 {352, 288, 416, true}, {704, 576, 768, false}, {1280, 720, 1280, false}};
    for (const Case& c : cases) {
        Planes p(c.width, c.height, c.lineSize, 81, 90, 240);
        const auto picture = ConvertFrame(p.frame);
        ASSERT_EQ(picture.has_value(), c.shown) << c.width << "/" << c.lineSize;
        if (picture) {
            // (81, 90, 240) in 10-bit fixed point: R 238, G 14, B 14.
            EXPECT_EQ(picture->At(0, 0), 0xEE0E0Eu);
            EXPECT_EQ(picture->At(359, 287), 0xEE0E0Eu);
        }
    }
    EXPECT_EQ(YuvPixel(255, 255, 255), 0xFF79FFu);  // R and B clamp at 255
    EXPECT_EQ(YuvPixel(0, 0, 0), 0x008700u);        // R and B clamp at 0
    const PreviewPicture blank = BlankPicture();
    ASSERT_EQ(blank.pixels.size(), static_cast<size_t>(kPreviewWidth * kPreviewHeight));
    for (uint32_t px : blank.pixels) {
        ASSERT_EQ(px, 0x101180u);
    }
}

// A luma plane: dark background, with `draw` setting bright cells.
std::vector<uint8_t> Luma(const std::function<bool(int x, int y)>& bright) {
    std::vector<uint8_t> luma(kPreviewWidth * kPreviewHeight);
    for (int y = 0; y < kPreviewHeight; ++y) {
        for (int x = 0; x < kPreviewWidth; ++x) {
            luma[y * kPreviewWidth + x] = bright(x, y) ? 220 : 20;
        }
    }
    return luma;
}

TEST(FrameAnalysisTest, AnEnclosedDarkFieldIsTracedAndMarked) {
    // A bright frame 12 cells thick round a dark field; smoothing leaves its core bright.
    // The first dark seed inside is column 46, line 42 (column 42 is smoothed to 0); the trace
    // round it closes and marks it with an X.
    auto luma = Luma([](int x, int y) {
        const bool outer = x >= 30 && x < 90 && y >= 30 && y < 90;
        const bool inner = x >= 42 && x < 78 && y >= 42 && y < 78;
        return outer && !inner;
    });
    const FrameAnalysis a = AnalyseFrame(luma);
    EXPECT_EQ(a.tracesClosed, 1);
    EXPECT_EQ(a.tracesCutShort, 0);
    for (auto [x, y] : {std::pair{45, 41}, {47, 43}, {44, 44}, {48, 40}}) {
        EXPECT_EQ(a.cells[y * kPreviewWidth + x], 2) << x << "," << y;
    }
    EXPECT_EQ(a.cells[35 * kPreviewWidth + 35], 1);  // the frame's core
    const PreviewPicture picture = AnalysisPicture(a);
    EXPECT_EQ(picture.At(47, 43), 0xE4E4E4u);  // 2 → 228
    EXPECT_EQ(picture.At(35, 35), 0xA0A0A0u);  // 1 → 160
    EXPECT_EQ(picture.At(0, 0), 0x181818u);    // −1 → 24
}

TEST(FrameAnalysisTest, ATraceThatNeverComesBackIsGivenUp) {
    // Fifty bright discs and rings drawn from a fixed seed: among their borders is one that
    // a trace follows round a loop that does not pass its start again.
    std::mt19937 rng(1);
    std::vector<uint8_t> luma(kPreviewWidth * kPreviewHeight, 20);
    const int blobs = 5 + rng() % 200;
    const int maxRadius = 2 + rng() % 30;
    for (int b = 0; b < blobs; ++b) {
        const int cx = rng() % kPreviewWidth, cy = rng() % kPreviewHeight;
        const int r = 1 + rng() % maxRadius;
        const bool ring = rng() % 2;
        for (int y = std::max(cy - r, 0); y <= std::min(cy + r, kPreviewHeight - 1); ++y) {
            for (int x = std::max(cx - r, 0); x <= std::min(cx + r, kPreviewWidth - 1); ++x) {
                const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d <= r * r && (!ring || d >= r * r / 3)) {
                    luma[y * kPreviewWidth + x] = 220;
                }
            }
        }
    }
    const FrameAnalysis a = AnalyseFrame(luma);
    EXPECT_GE(a.tracesCutShort, 1);
    EXPECT_GE(a.tracesClosed, 1);
}

}  // namespace
}  // namespace tarvel::stream
