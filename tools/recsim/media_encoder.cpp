#include "recsim/media_encoder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace tarvel::recsim {
namespace {

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// NAL units of an Annex B buffer, without their start codes.
std::vector<std::pair<const uint8_t*, size_t>> SplitAnnexB(const uint8_t* data, size_t size) {
    std::vector<std::pair<const uint8_t*, size_t>> nals;
    size_t i = 0;
    auto startCodeAt = [&](size_t at) {
        return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    };
    while (i < size && !startCodeAt(i)) {
        ++i;
    }
    while (i < size) {
        i += 3;
        size_t begin = i;
        while (i < size && !startCodeAt(i)) {
            ++i;
        }
        size_t end = i;
        // A four-byte start code leaves a zero at the end of the previous unit.
        while (end > begin && data[end - 1] == 0 && i < size) {
            --end;
        }
        if (end > begin) {
            nals.emplace_back(data + begin, end - begin);
        }
    }
    return nals;
}

// Length-prefixed NAL units, the form the recorder stores; supplemental information units
// are left out.
std::vector<uint8_t> LengthPrefixed(const uint8_t* data, size_t size, bool parameterSetsOnly) {
    std::vector<uint8_t> out;
    for (auto [nal, length] : SplitAnnexB(data, size)) {
        const int type = nal[0] & 0x1F;
        if (type == 6 || (parameterSetsOnly && type != 7 && type != 8)) {
            continue;
        }
        uint8_t prefix[4];
        PutBe32(prefix, static_cast<uint32_t>(length));
        out.insert(out.end(), prefix, prefix + 4);
        out.insert(out.end(), nal, nal + length);
    }
    return out;
}

std::vector<uint8_t> AudioMeta(const MediaSpec& params) {
    std::vector<uint8_t> meta(16, 0);
    PutBe32(meta.data(), static_cast<uint32_t>(params.sampleRate));
    PutBe32(meta.data() + 8, static_cast<uint32_t>(params.channels));
    return meta;
}

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct Packet {
    std::vector<uint8_t> data;
    int64_t pts = 0;
    bool key = false;
};

// Sends `frame` (nullptr flushes) and collects what comes out.
bool Drain(AVCodecContext* c, AVFrame* frame, AVPacket* pkt, std::vector<Packet>& out) {
    if (avcodec_send_frame(c, frame) < 0) {
        return false;
    }
    for (;;) {
        int rc = avcodec_receive_packet(c, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return true;
        }
        if (rc < 0) {
            return false;
        }
        out.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts,
                       (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
}

bool EncodeVideo(const MediaSpec& params, std::vector<uint8_t>& config,
                 std::vector<Packet>& packets, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *error = "no libx264 encoder in libavcodec";
        return false;
    }
    CodecPtr c(avcodec_alloc_context3(codec));
    c->width = params.width;
    c->height = params.height;
    c->time_base = AVRational{1, params.fps};
    c->framerate = AVRational{params.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = params.gopFrames;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "x264-params", "keyint_min=25:scenecut=0", 0);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) {
        *error = "cannot open the H.264 encoder";
        return false;
    }
    config = LengthPrefixed(c->extradata, static_cast<size_t>(c->extradata_size), true);
    FramePtr frame(av_frame_alloc());
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        *error = "cannot allocate a picture";
        return false;
    }
    PacketPtr pkt(av_packet_alloc());
    const int frames = params.fps * params.seconds;
    for (int n = 0; n < frames; ++n) {
        av_frame_make_writable(frame.get());
        // A moving pattern: something for the encoder to do, and different pictures to see.
        for (int y = 0; y < c->height; ++y) {
            for (int x = 0; x < c->width; ++x) {
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<uint8_t>(((x + 3 * n) ^ (y + n)) & 0xFF);
            }
        }
        for (int y = 0; y < c->height / 2; ++y) {
            for (int x = 0; x < c->width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + y + n);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + x - n);
            }
        }
        frame->pts = n;
        if (!Drain(c.get(), frame.get(), pkt.get(), packets)) {
            *error = "H.264 encoding failed";
            return false;
        }
    }
    if (!Drain(c.get(), nullptr, pkt.get(), packets)) {
        *error = "H.264 encoding failed";
        return false;
    }
    for (auto& p : packets) {
        p.data = LengthPrefixed(p.data.data(), p.data.size(), false);
    }
    return true;
}

bool EncodeAudio(const MediaSpec& params, std::vector<uint8_t>& config,
                 std::vector<Packet>& packets, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        *error = "no AAC encoder in libavcodec";
        return false;
    }
    CodecPtr c(avcodec_alloc_context3(codec));
    c->sample_rate = params.sampleRate;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, params.channels);
    c->bit_rate = 64000 * params.channels;
    c->time_base = AVRational{1, params.sampleRate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) {
        *error = "cannot open the AAC encoder";
        return false;
    }
    config.assign(c->extradata, c->extradata + c->extradata_size);
    FramePtr frame(av_frame_alloc());
    frame->format = c->sample_fmt;
    frame->nb_samples = c->frame_size;
    frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        *error = "cannot allocate a sound frame";
        return false;
    }
    PacketPtr pkt(av_packet_alloc());
    const int64_t total = int64_t{params.sampleRate} * params.seconds;
    for (int64_t at = 0; at < total; at += c->frame_size) {
        av_frame_make_writable(frame.get());
        for (int ch = 0; ch < params.channels; ++ch) {
            auto* samples = reinterpret_cast<float*>(frame->data[ch]);
            for (int i = 0; i < c->frame_size; ++i) {
                const double t = static_cast<double>(at + i) / params.sampleRate;
                samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (440 + 110 * ch) * t));
            }
        }
        frame->pts = at;
        if (!Drain(c.get(), frame.get(), pkt.get(), packets)) {
            *error = "AAC encoding failed";
            return false;
        }
    }
    if (!Drain(c.get(), nullptr, pkt.get(), packets)) {
        *error = "AAC encoding failed";
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> MakeQBox(uint16_t streamType, uint32_t sampleFlags,
                              const std::vector<uint8_t>& payload, bool header32) {
    const size_t header = header32 ? 32 : 24;
    const size_t size = header + payload.size();
    std::vector<uint8_t> box((size + 3) & ~size_t{3}, 0);
    PutBe32(box.data(), static_cast<uint32_t>(size));
    box[4] = 'q';
    box[5] = 'b';
    box[6] = 'o';
    box[7] = 'x';
    box[11] = header32 ? 0 : 1;
    box[12] = static_cast<uint8_t>(streamType >> 8);
    box[13] = static_cast<uint8_t>(streamType);
    PutBe32(box.data() + 16, sampleFlags);
    if (header32) {
        PutBe32(box.data() + 28, static_cast<uint32_t>(payload.size()));
    }
    std::copy(payload.begin(), payload.end(), box.begin() + static_cast<ptrdiff_t>(header));
    return box;
}

std::shared_ptr<const EncodedMedia> EncodeMedia(const MediaSpec& params, std::string* error) {
    // The encoders' statistics are of no interest here.
    av_log_set_level(AV_LOG_ERROR);
    auto media = std::make_shared<EncodedMedia>();
    media->params = params;
    std::vector<uint8_t> videoConfig;
    std::vector<uint8_t> audioConfig;
    std::vector<Packet> video;
    std::vector<Packet> audio;
    if (!EncodeVideo(params, videoConfig, video, error) ||
        !EncodeAudio(params, audioConfig, audio, error)) {
        return nullptr;
    }
    const std::vector<uint8_t> meta = AudioMeta(params);
    media->videoConfigBox = MakeQBox(kStreamVideo, kSampleConfig, videoConfig, false);
    std::vector<uint8_t> audioPayload = meta;
    audioPayload.insert(audioPayload.end(), audioConfig.begin(), audioConfig.end());
    media->audioConfigBox =
        MakeQBox(kStreamAudio, kSampleConfig | kSampleMeta, audioPayload, false);
    if (media->videoConfigBox.size() + media->audioConfigBox.size() > 128) {
        *error = "the configuration boxes do not fit into the service sector";
        return nullptr;
    }
    media->seconds = params.seconds;
    media->soundFrameSeconds = 1024.0 / params.sampleRate;
    // Interleave by time. The recorder uses both header sizes; key frames and every
    // third sound frame carry the long one here.
    const double frameSeconds = 1.0 / params.fps;
    size_t v = 0;
    size_t a = 0;
    int audioCount = 0;
    while (v < video.size() || a < audio.size()) {
        const double vt = v < video.size() ? static_cast<double>(video[v].pts) * frameSeconds : 1e9;
        // The encoder's priming frame comes with a negative time; it plays first.
        const double at = a < audio.size()
                              ? std::max(0.0, static_cast<double>(audio[a].pts) / params.sampleRate)
                              : 1e9;
        Box box;
        // Sound goes first at equal times: as on the recorder, a sound box stands before
        // each stretch's first key frame, so a conversion can start with the box before it.
        if (vt < at) {
            const bool key = video[v].key;
            box.bytes = MakeQBox(kStreamVideo, key ? kSampleKeyFrame : 0, video[v].data, key);
            box.endSeconds = std::min(vt + frameSeconds, media->seconds);
            box.keyFrame = key;
            ++v;
        } else {
            if (at >= media->seconds) {
                ++a;
                continue;
            }
            std::vector<uint8_t> payload = meta;
            payload.insert(payload.end(), audio[a].data.begin(), audio[a].data.end());
            box.bytes = MakeQBox(kStreamAudio, kSampleMeta, payload, audioCount % 3 == 0);
            box.endSeconds = std::min(at + 1024.0 / params.sampleRate, media->seconds);
            box.sound = true;
            ++audioCount;
            ++a;
        }
        media->boxes.push_back(std::move(box));
    }
    auto firstVideo = std::find_if(media->boxes.begin(), media->boxes.end(), [](const Box& b) {
        return ((b.bytes[12] << 8) | b.bytes[13]) == kStreamVideo;
    });
    if (firstVideo == media->boxes.end() || firstVideo == media->boxes.begin() ||
        !firstVideo->keyFrame) {
        *error = "the encoded stretch does not start with sound and then a key frame";
        return nullptr;
    }
    return media;
}

std::shared_ptr<const EncodedMedia> SharedMedia(int width, int height) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::shared_ptr<const EncodedMedia>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = cache[{width, height}];
    if (!slot) {
        MediaSpec params;
        params.width = width;
        params.height = height;
        std::string error;
        slot = EncodeMedia(params, &error);
    }
    return slot;
}

}  // namespace tarvel::recsim
