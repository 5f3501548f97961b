#include "stream/key_frame_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
}

#include "media/bytes.h"
#include "stream/stream_reader.h"

namespace tarvel::stream {

AnnexB AnnexBFromBox(const uint8_t* box, uint32_t available) {
    AnnexB out;
    if (available < static_cast<uint32_t>(kMinBoxSize)) {
        return out;
    }
    const QBoxHeader h = QBoxHeader::Parse(box);
    Payload payload;
    if (!h.IsVideo() || !BoxPayload(box, available, &payload)) {
        return out;
    }
    const uint8_t* p = payload.data;
    uint32_t remaining = payload.length;
    if (h.HasMeta()) {
        if (remaining < 16) {
            return out;
        }
        p += 16;
        remaining -= 16;
    }
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    while (remaining > 4) {
        const auto n = static_cast<int32_t>(GetBe32(p));
        if (n <= 0 || static_cast<uint32_t>(n) > remaining - 4) {
            break;
        }
        const int nalType = p[4] & 0x1F;
        out.hasSlice = out.hasSlice || nalType == 1 || nalType == 5;
        out.bytes.insert(out.bytes.end(), kStartCode, kStartCode + 4);
        out.bytes.insert(out.bytes.end(), p + 4, p + 4 + n);
        p += 4 + n;
        remaining -= 4 + static_cast<uint32_t>(n);
    }
    out.length = out.bytes.size();
    if (out.length > 0) {
        out.bytes.resize(out.length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    return out;
}

KeyFrameDecoder::~KeyFrameDecoder() {
    Free();
}

void KeyFrameDecoder::Free() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    av_frame_free(&received_);
    avcodec_free_context(&context_);
    parameterSets_.clear();
    hasPicture_ = false;
}

KeyFrameDecoder::Result KeyFrameDecoder::Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        return Result::NoDecoder;
    }
    context_ = avcodec_alloc_context3(codec);
    if (!context_) {
        return Result::NoContext;
    }
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    frame_ = av_frame_alloc();
    received_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !received_ || !packet_ || avcodec_open2(context_, codec, nullptr) < 0) {
        Free();
        return Result::NoContext;
    }
    return Result::Picture;
}

KeyFrameDecoder::Result KeyFrameDecoder::Receive() {
    // Into a frame of its own, so that the last picture stays while nothing new comes out.
    const int r = avcodec_receive_frame(context_, received_);
    if (r == 0) {
        const auto format = static_cast<AVPixelFormat>(received_->format);
        av_frame_unref(frame_);
        av_frame_move_ref(frame_, received_);
        hasPicture_ = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
        return hasPicture_ ? Result::Picture : Result::Failed;
    }
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? Result::NoPicture : Result::Failed;
}

KeyFrameDecoder::Result KeyFrameDecoder::Decode(const uint8_t* box, uint32_t available) {
    const AnnexB data = AnnexBFromBox(box, available);
    if (data.length == 0) {
        return Result::NotVideo;
    }
    if (!context_) {
        const Result opened = Open();
        if (opened != Result::Picture) {
            return opened;
        }
    }
    // Parameter sets alone make the decoder complain that no picture came; they are kept
    // and go to it in front of the next coded picture.
    if (!data.hasSlice) {
        parameterSets_.insert(parameterSets_.end(), data.bytes.begin(),
                              data.bytes.begin() + static_cast<std::ptrdiff_t>(data.length));
        return Result::NoPicture;
    }
    std::vector<uint8_t> buffer;
    const std::vector<uint8_t>* send = &data.bytes;
    size_t length = data.length;
    if (!parameterSets_.empty()) {
        buffer = std::move(parameterSets_);
        parameterSets_.clear();
        buffer.insert(buffer.end(), data.bytes.begin(), data.bytes.end());
        length += buffer.size() - data.bytes.size();
        send = &buffer;
    }
    // The packet points at our buffer, which carries the padding the decoder reads ahead.
    packet_->data = const_cast<uint8_t*>(send->data());
    packet_->size = static_cast<int>(length);
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return Result::Failed;
    }
    Result result = Receive();
    if (result != Result::NoPicture) {
        return result;
    }
    // A picture still held back by the decoder comes out when it is drained; the flush then readies
    // it for the next box, keeping the parameter sets it has seen.
    if (avcodec_send_packet(context_, nullptr) < 0) {
        return result;
    }
    result = Receive();
    avcodec_flush_buffers(context_);
    return result;
}

FramePlanes KeyFrameDecoder::Frame() const {
    FramePlanes planes;
    if (!hasPicture_ || !frame_) {
        return planes;
    }
    planes.width = frame_->width;
    planes.height = frame_->height;
    for (int i = 0; i < 3; ++i) {
        planes.plane[i] = frame_->data[i];
        planes.lineSize[i] = frame_->linesize[i];
    }
    return planes;
}

}  // namespace tarvel::stream
