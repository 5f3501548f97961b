/*
 * Muxes an H.264 elementary stream file and an optional AAC file into one MP4 with libavformat's
 * demuxers and muxer. Each input becomes a Track whose packets are stamped by counting frames,
 * video at 25 per second and AAC at 1024 samples per frame, and the main loop always writes the
 * pending packet with the earliest time. An empty or missing audio file gives a movie with video
 * only. Once the header is written, a failure closes and deletes the partial movie before its code
 * is returned.
 */
#include "muxer/process.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace tarvel::muxer {
namespace {

constexpr int kFrameRate = 25;
constexpr int kAacFrameSamples = 1024;

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The format is forced by name and raw H.264 is given 25 frames per second. Input owns the context
// as soon as it opens, so a failed stream probe closes it on return.
Input OpenElementary(const char* path, const char* formatName, bool video) {
    const AVInputFormat* format = av_find_input_format(formatName);
    AVDictionary* options = nullptr;
    if (video) {
        av_dict_set(&options, "framerate", "25", 0);
    }
    AVFormatContext* ctx = nullptr;
    int rc = avformat_open_input(&ctx, path, format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        return nullptr;
    }
    Input input(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0 || ctx->nb_streams < 1) {
        return nullptr;
    }
    return input;
}

bool FileIsEmpty(const char* path) {
    struct stat st {};
    // A file that cannot be stat'ed counts as empty, so a missing audio file also means no sound.
    return ::stat(path, &st) != 0 || st.st_size == 0;
}

// One input stream on its way into the movie: timestamps are counted in frames, since the
// raw streams carry none of their own that could be trusted.
struct Track {
    AVFormatContext* input = nullptr;
    AVStream* out = nullptr;
    AVRational frameTime{1, 1};  // duration of one frame
    int64_t frames = 0;
    bool ended = false;
    std::unique_ptr<AVPacket, PacketFree> pending{av_packet_alloc()};
    bool hasPending = false;

    // Reads the next packet into `pending`; false at the end of the stream.
    bool Fill() {
        // A waiting packet is kept until the loop writes it, so calling again reads nothing new.
        if (ended || hasPending) {
            return hasPending;
        }
        if (av_read_frame(input, pending.get()) < 0) {
            ended = true;
            return false;
        }
        pending->stream_index = out->index;
        // Fill first runs after avformat_write_header, so out->time_base is the one the muxer
        // settled on. Example: AAC at 44100 Hz with time base 1/44100, frame 10, gives pts 10240.
        pending->pts = pending->dts = av_rescale_q(frames, frameTime, out->time_base);
        pending->duration = av_rescale_q(1, frameTime, out->time_base);
        pending->pos = -1;
        ++frames;
        hasPending = true;
        return true;
    }
    // Presentation time of the pending packet in seconds, for interleaving.
    double NextTime() const { return static_cast<double>(frames - 1) * av_q2d(frameTime); }
};

}  // namespace

int process(const char* videoPath, const char* audioPath, const char* moviePath) {
    av_log_set_level(AV_LOG_ERROR);
    Input video = OpenElementary(videoPath, "h264", true);
    if (!video) {
        return kProcessVideoUnreadable;
    }
    Input audio;
    if (!FileIsEmpty(audioPath)) {
        audio = OpenElementary(audioPath, "aac", false);
        if (!audio) {
            return kProcessAudioUnreadable;
        }
    }

    AVFormatContext* outRaw = nullptr;
    if (avformat_alloc_output_context2(&outRaw, nullptr, "mp4", moviePath) < 0) {
        return kProcessCannotCreate;
    }
    // The deleter closes pb only when avio_open got that far, then frees the context, on every
    // return.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out(outRaw,
                                                                     [](AVFormatContext* c) {
                                                                         if (c->pb) {
                                                                             avio_closep(&c->pb);
                                                                         }
                                                                         avformat_free_context(c);
                                                                     });
    // No encoder name and no other metadata in the movie: the finishing step that tags it
    // wants a plain box layout.
    out->flags |= AVFMT_FLAG_BITEXACT;

    Track tracks[2];
    int trackCount = 0;
    // Video comes first and is never null here, so tracks[0] is always the video track and
    // trackCount is 1 or 2.
    for (AVFormatContext* in : {video.get(), audio.get()}) {
        if (!in) {
            continue;
        }
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar) < 0) {
            return kProcessCannotCreate;
        }
        // A zero tag lets the MP4 muxer choose its own sample entry instead of the input's.
        stream->codecpar->codec_tag = 0;
        Track& t = tracks[trackCount++];
        t.input = in;
        t.out = stream;
        if (in == video.get()) {
            t.frameTime = AVRational{1, kFrameRate};
            stream->time_base = AVRational{1, kFrameRate};
            stream->avg_frame_rate = stream->r_frame_rate = AVRational{kFrameRate, 1};
        } else {
            int rate = in->streams[0]->codecpar->sample_rate;
            // A rate of 0 would give a frame time with a zero denominator, so the audio is
            // refused.
            if (rate <= 0) {
                return kProcessAudioUnreadable;
            }
            t.frameTime = AVRational{kAacFrameSamples, rate};
            stream->time_base = AVRational{1, rate};
        }
    }

    if (avio_open(&out->pb, moviePath, AVIO_FLAG_WRITE) < 0) {
        return kProcessCannotCreate;
    }
    AVDictionary* options = nullptr;
    // Asks the MP4 muxer for a video time scale of 25, one tick per frame.
    av_dict_set(&options, "video_track_timescale", "25", 0);
    int rc = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    auto fail = [&](int code) {
        avio_closep(&out->pb);
        ::unlink(moviePath);
        return code;
    };
    if (rc < 0) {
        return fail(kProcessWriteFailed);
    }
    // The muxer may have changed the time bases it was offered; timestamps follow them.
    int64_t videoFrames = 0;
    for (;;) {
        Track* next = nullptr;
        for (int i = 0; i < trackCount; ++i) {
            // Each pass tops up every track and picks the earliest pending time; a tie goes to the
            // lower index, so video goes first. Example: AAC frame 5 at 44100 Hz (about 0.116 s)
            // is written before video frame 3 (0.12 s).
            if (tracks[i].Fill() && (!next || tracks[i].NextTime() < next->NextTime())) {
                next = &tracks[i];
            }
        }
        if (!next) {
            break;
        }
        if (next == &tracks[0]) {
            ++videoFrames;
        }
        // Cleared before writing: av_interleaved_write_frame takes the packet's data and leaves it
        // blank for the next av_read_frame.
        next->hasPending = false;
        if (av_interleaved_write_frame(out.get(), next->pending.get()) < 0) {
            return fail(kProcessWriteFailed);
        }
    }
    // A video input that yields no packet fails even though the header is already written.
    if (videoFrames == 0) {
        return fail(kProcessNoVideo);
    }
    if (av_write_trailer(out.get()) < 0) {
        return fail(kProcessWriteFailed);
    }
    // Closing flushes the last buffered bytes; a failure there also deletes the movie, and pb is
    // null afterwards so the deleter skips it.
    if (avio_closep(&out->pb) < 0) {
        ::unlink(moviePath);
        return kProcessWriteFailed;
    }
    return 0;
}

}  // namespace tarvel::muxer
