/*
 * Writes one MP4 movie through libavformat, with the file's bytes going through a BackgroundWriter
 * thread behind a custom AVIO context. SetVideoConfig keeps the configuration units and builds the
 * avcC record; WriteVideo and WriteAudio turn each unit into a packet, and SendOrHold holds
 * packets in pending_ until StartWhenKnown decides which tracks the movie has. Start then creates
 * the streams, learns the picture parameters from the held pictures, opens the file, writes the
 * header and sends the held packets; after that each packet goes straight to Send, which stamps it
 * by counting frames. Finish writes the trailer and closes the file. started_, startError_ and
 * failed_ make every later call give up once the start or a write has failed.
 */
#include "muxer/movie_muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvel::muxer {

// Writes the movie's bytes on a thread of its own, so that copying them into the file
// overlaps with reading the record and making packets. Seeks wait for what is queued.
class BackgroundWriter {
  public:
    // thread_ is the last member, so the mutex, conditions and queue it uses exist before Run
    // starts; the writer owns fd and closes it in the destructor.
    explicit BackgroundWriter(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    // Run returns only once the queue is empty, so destruction first writes everything queued,
    // then joins the thread and closes the descriptor.
    ~BackgroundWriter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        ::close(fd_);
    }
    // Copies the bytes into a queued piece and returns at once, blocking while 1 MiB or more is
    // queued; since the test is made before adding, the queue can exceed that by one piece. Once
    // any write has failed, every later call returns false.
    bool Write(const uint8_t* data, size_t n) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queuedBytes_ < kMaxQueued || failed_; });
        if (failed_) {
            return false;
        }
        // A written piece's buffer is used again: no allocation and no fresh pages per piece.
        std::vector<uint8_t> piece;
        if (!spare_.empty()) {
            piece = std::move(spare_.back());
            spare_.pop_back();
        }
        piece.assign(data, data + n);
        queue_.push_back(std::move(piece));
        queuedBytes_ += n;
        wake_.notify_all();
        return true;
    }
    // Waits for everything queued; false when a write failed.
    bool Drain() {
        std::unique_lock lock(mutex_);
        // busy_ covers the piece Run has taken off the queue and is still writing outside the
        // lock; without it Drain could return before that piece reaches the file.
        room_.wait(lock, [&] { return (queue_.empty() && !busy_) || failed_; });
        return !failed_;
    }
    // Every queued byte is written before the descriptor's size or position is read or moved, so a
    // seek never overtakes pending data. AVSEEK_SIZE asks for the file size; the AVSEEK_FORCE bit
    // is cleared because lseek does not know it.
    int64_t Seek(int64_t offset, int whence) {
        if (!Drain()) {
            return AVERROR(EIO);
        }
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(fd_, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        const off_t at = ::lseek(fd_, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }

  private:
    static constexpr size_t kMaxQueued = 1u << 20;
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // With stop_ set the queue is still emptied before Run returns.
            wake_.wait(lock, [&] { return !queue_.empty() || stop_; });
            if (queue_.empty()) {
                return;
            }
            std::vector<uint8_t> piece = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // The lock is released during the write so Write can keep queueing.
            lock.unlock();
            bool ok = true;
            for (size_t done = 0; ok && done < piece.size();) {
                const ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
                // An interrupted call is retried; a zero-byte write or any other error ends the
                // piece as failed.
                ok = n > 0 || (n < 0 && errno == EINTR);
                done += n > 0 ? static_cast<size_t>(n) : 0;
            }
            lock.lock();
            busy_ = false;
            queuedBytes_ -= piece.size();
            // The emptied piece goes to spare_ for Write to reuse; failed_ stays set once any
            // piece fails.
            spare_.push_back(std::move(piece));
            failed_ = failed_ || !ok;
            room_.notify_all();
        }
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t queuedBytes_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    bool stop_ = false;
    std::thread thread_;
};

namespace {

// Write callback of the AVIO context: all size bytes are taken, or AVERROR(EIO) once the writer
// has failed.
int WritePacket(void* opaque, uint8_t* data, int size) {
    return static_cast<BackgroundWriter*>(opaque)->Write(data, static_cast<size_t>(size))
               ? size
               : AVERROR(EIO);
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
    return static_cast<BackgroundWriter*>(opaque)->Seek(offset, whence);
}

constexpr int kFrameRate = 25;
constexpr int kAacFrameSamples = 1024;
// Pictures held back while no sound frame has come (10 s); a part without sound by then is
// written without a sound track.
constexpr size_t kMaxPendingPictures = 250;
// Indexed by the 4-bit AAC sampling frequency index; indices 13 to 15 give 0, which WriteAudio
// treats as no usable rate.
constexpr int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                  16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Big-endian, the byte order of the NAL length prefixes.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Calls f(nal, length) for each length-prefixed NAL unit; stops at a length that does not fit.
template <typename F>
void ForEachUnit(const uint8_t* units, uint32_t length, F f) {
    // Stops at a zero length or one longer than the bytes left, and ignores a tail of 4 bytes or
    // fewer. Example: 14 bytes whose prefix says 5 give one call, then 5 bytes remain and their
    // prefix must be 1 for a second call.
    while (length > 4) {
        const uint32_t n = Be32(units);
        if (n == 0 || n > length - 4) {
            return;
        }
        f(units + 4, n);
        units += 4 + n;
        length -= 4 + n;
    }
}

// avcC with the first sequence parameter set's profile and level, and every sequence and
// picture parameter set (ISO/IEC 14496-15).
std::vector<uint8_t> BuildAvcc(const uint8_t* units, uint32_t length) {
    std::vector<std::pair<const uint8_t*, uint32_t>> sps, pps;
    ForEachUnit(units, length, [&](const uint8_t* nal, uint32_t n) {
        const int type = nal[0] & 0x1F;
        // Types 7 and 8 are sequence and picture parameter sets. An SPS needs 4 bytes because its
        // bytes 1 to 3 are copied below; longer units and extra sets are skipped because the
        // record stores lengths in 16 bits and the counts in 5 and 8 bits.
        if (type == 7 && n >= 4 && n <= 0xFFFF && sps.size() < 31) {
            sps.emplace_back(nal, n);
        } else if (type == 8 && n <= 0xFFFF && pps.size() < 255) {
            pps.emplace_back(nal, n);
        }
    });
    // The empty result makes Start fail with kMuxBadVideo.
    if (sps.empty() || pps.empty()) {
        return {};
    }
    // Version 1, profile, compatibility and level from the first SPS, 0xFF for 4-byte NAL lengths,
    // then 0xE0 with the SPS count. Example: one SPS of 20 bytes and one PPS of 4 give 6 + 2 + 20
    // + 1 + 2 + 4 = 35 bytes.
    std::vector<uint8_t> avcc = {1,
                                 sps[0].first[1],
                                 sps[0].first[2],
                                 sps[0].first[3],
                                 0xFF,
                                 static_cast<uint8_t>(0xE0 | sps.size())};
    auto put = [&](const std::pair<const uint8_t*, uint32_t>& u) {
        avcc.push_back(static_cast<uint8_t>(u.second >> 8));
        avcc.push_back(static_cast<uint8_t>(u.second));
        avcc.insert(avcc.end(), u.first, u.first + u.second);
    };
    for (const auto& u : sps) {
        put(u);
    }
    avcc.push_back(static_cast<uint8_t>(pps.size()));
    for (const auto& u : pps) {
        put(u);
    }
    return avcc;
}

// Type 5 is an IDR slice; one such unit anywhere marks the access unit as key.
bool HoldsIdr(const uint8_t* units, uint32_t length) {
    bool idr = false;
    ForEachUnit(units, length,
                [&](const uint8_t* nal, uint32_t) { idr = idr || (nal[0] & 0x1F) == 5; });
    return idr;
}

// A packet of `size` bytes for stream `streamIndex`; nullptr when memory runs out.
AVPacket* NewPacket(size_t size, int streamIndex) {
    // av_new_packet takes an int size; on failure the half-made packet is freed and nullptr
    // returned.
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr || av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return nullptr;
    }
    packet->stream_index = streamIndex;
    return packet;
}

uint8_t* CopyExtradata(const std::vector<uint8_t>& bytes) {
    // Extradata given to libavcodec must be followed by AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes,
    // which av_mallocz provides; nullptr when allocation fails.
    auto* p = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (p != nullptr) {
        std::memcpy(p, bytes.data(), bytes.size());
    }
    return p;
}

// The video parameters as a decoder sees them (size, aspect, field order, pixel format),
// from the first pictures that decode.
bool ProbeVideo(const std::vector<uint8_t>& avcc, const std::vector<AVPacket*>& packets,
                AVCodecParameters* par) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* copy = av_packet_alloc();
    bool ok = false;
    if (ctx != nullptr && frame != nullptr && copy != nullptr) {
        // One thread, so a picture comes out as soon as it decodes instead of after a
        // frame-threading delay.
        ctx->thread_count = 1;
        ctx->extradata = CopyExtradata(avcc);
        ctx->extradata_size = static_cast<int>(avcc.size());
        if (ctx->extradata != nullptr && avcodec_open2(ctx, codec, nullptr) >= 0) {
            // The loop runs once past the last packet to send nullptr, draining pictures the
            // decoder still holds. Only stream 0 packets are sent, through a new reference so the
            // held packet stays intact for the movie; the first frame received with a width ends
            // the search.
            for (size_t i = 0; i <= packets.size() && !ok; ++i) {
                if (i < packets.size()) {
                    if (packets[i]->stream_index != 0 || av_packet_ref(copy, packets[i]) < 0) {
                        continue;
                    }
                    avcodec_send_packet(ctx, copy);
                    av_packet_unref(copy);
                } else {
                    avcodec_send_packet(ctx, nullptr);
                }
                ok = avcodec_receive_frame(ctx, frame) >= 0 && ctx->width > 0;
            }
            // Size, aspect, field order, pixel format and extradata pass from the opened decoder
            // into the stream's parameters.
            ok = ok && avcodec_parameters_from_context(par, ctx) >= 0;
        }
    }
    av_packet_free(&copy);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return ok;
}

// The picture size from the parameter sets and slice headers alone, for pictures that do
// not decode (a damaged key frame).
bool ParseVideoSize(const std::vector<uint8_t>& config, const std::vector<AVPacket*>& packets,
                    AVCodecParameters* par, const std::vector<uint8_t>& avcc) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = false;
    // libavcodec's H.264 parser reads size and format from parameter sets and slice headers
    // without decoding a picture.
    if (parser != nullptr && ctx != nullptr) {
        // Each buffer is one whole frame, so the parser reports at once instead of waiting for the
        // next frame's start.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        std::vector<uint8_t> annexB;
        // The parser expects start codes, so each length prefix becomes 00 00 00 01.
        auto append = [&](const uint8_t* units, uint32_t length) {
            ForEachUnit(units, length, [&](const uint8_t* nal, uint32_t n) {
                annexB.insert(annexB.end(), {0, 0, 0, 1});
                annexB.insert(annexB.end(), nal, nal + n);
            });
        };
        for (const AVPacket* p : packets) {
            // Only pictures are tried, and only until one yields a size.
            if (p->stream_index != 0 || ok) {
                continue;
            }
            annexB.clear();
            // The configuration goes before every picture tried, so each attempt sees the
            // parameter sets.
            append(config.data(), static_cast<uint32_t>(config.size()));
            append(p->data, static_cast<uint32_t>(p->size));
            // Zeroed padding after the data, left out of the size passed to the parser.
            annexB.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, ctx, &out, &outSize, annexB.data(),
                             static_cast<int>(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE),
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            ok = parser->width > 0 && parser->height > 0;
        }
        if (ok) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_H264;
            par->width = parser->width;
            par->height = parser->height;
            par->format = parser->format;
            // The parser gives no extradata, so the avcC built earlier is copied in; failing that
            // copy fails the probe.
            par->extradata = CopyExtradata(avcc);
            par->extradata_size = par->extradata ? static_cast<int>(avcc.size()) : 0;
            ok = par->extradata != nullptr;
        }
    }
    avcodec_free_context(&ctx);
    if (parser != nullptr) {
        av_parser_close(parser);
    }
    return ok;
}

}  // namespace

MovieMuxer::MovieMuxer(std::string path) : path_(std::move(path)) {}

// Held packets are still owned here; CloseFile drains the writer before the output context is
// freed.
MovieMuxer::~MovieMuxer() {
    for (AVPacket*& p : pending_) {
        av_packet_free(&p);
    }
    CloseFile();
    if (out_ != nullptr) {
        avformat_free_context(out_);
    }
}

// Creates or truncates the movie and routes libavformat's writes through a BackgroundWriter that
// owns the descriptor. The muxer fills the 256 KiB buffer and passes it to WritePacket as a whole.
// AVFMT_FLAG_CUSTOM_IO marks pb as the caller's, so libavformat does not close it.
bool MovieMuxer::OpenFile() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    writer_ = std::make_unique<BackgroundWriter>(fd);
    constexpr int kBufferSize = 256 << 10;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, writer_.get(), nullptr, WritePacket,
                                      SeekPacket)
                 : nullptr;
    if (io_ == nullptr) {
        // writer_ stays and is closed with the muxer.
        av_free(buffer);
        return false;
    }
    out_->pb = io_;
    out_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

bool MovieMuxer::CloseFile() {
    bool ok = true;
    if (io_ != nullptr) {
        // The flush comes first so the last buffered bytes are queued before the writer is
        // drained; false when either the AVIO context or the writer saw an error.
        avio_flush(io_);
        ok = io_->error == 0;
        // avio_context_free leaves the buffer, which libavformat may have replaced, so it is freed
        // through io_->buffer; clearing pb keeps a later free of out_ away from the freed context.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
        if (out_ != nullptr) {
            out_->pb = nullptr;
        }
    }
    if (writer_) {
        ok = writer_->Drain() && ok;
        writer_.reset();
    }
    return ok;
}

void MovieMuxer::SetVideoConfig(const uint8_t* units, uint32_t length) {
    configUnits_.assign(units, units + length);
    // An empty avcc_ here makes Start fail with kMuxBadVideo.
    avcc_ = BuildAvcc(units, length);
}

int MovieMuxer::WriteVideo(const uint8_t* units, uint32_t length) {
    if (failed_) {
        return kMuxWriteFailed;
    }
    // A movie that could not start swallows packets with 0; Finish returns the reason.
    if (startError_ != 0) {
        return 0;
    }
    // The configuration leads only the first picture. Example: 30 configuration bytes and a
    // 1000-byte picture give a 1030-byte first packet; later pictures keep their own size.
    const size_t lead = configLed_ ? 0 : configUnits_.size();
    AVPacket* packet = NewPacket(lead + length, 0);
    if (packet == nullptr) {
        return kMuxWriteFailed;
    }
    if (lead > 0) {
        std::memcpy(packet->data, configUnits_.data(), lead);
    }
    std::memcpy(packet->data + lead, units, length);
    configLed_ = true;
    if (HoldsIdr(packet->data, static_cast<uint32_t>(packet->size))) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    return SendOrHold(packet);
}

int MovieMuxer::WriteAudio(const uint8_t* frame, uint32_t length, int frequencyIndex,
                           int channelConfig) {
    if (failed_) {
        return kMuxWriteFailed;
    }
    if (startError_ != 0 || (started_ && audioIndex_ < 0)) {
        return 0;  // the movie was started without sound
    }
    // The first frame fixes rate, channels and AudioSpecificConfig for the whole track; later
    // frames' values are not compared.
    if (audioRate_ == 0) {
        audioRate_ = kSampleRates[frequencyIndex & 15];
        audioChannels_ = channelConfig & 7;
        // AudioSpecificConfig: AAC-LC, frequency index, channel configuration.
        audioConfig_[0] = static_cast<uint8_t>((2 << 3) | ((frequencyIndex & 15) >> 1));
        audioConfig_[1] = static_cast<uint8_t>(((frequencyIndex & 1) << 7) | (audioChannels_ << 3));
        if (audioRate_ == 0) {
            // The -1 stays, so every later sound frame returns 0 and no sound packet is ever held;
            // the movie then starts without sound once enough pictures wait or at the end.
            audioRate_ = -1;  // an index without a rate: no sound track can be made
        }
    }
    if (audioRate_ < 0) {
        return 0;
    }
    AVPacket* packet = NewPacket(length, 1);
    if (packet == nullptr) {
        return kMuxWriteFailed;
    }
    std::memcpy(packet->data, frame, length);
    // Each raw AAC frame stands alone, so every sound packet is key.
    packet->flags |= AV_PKT_FLAG_KEY;
    return SendOrHold(packet);
}

// Sends the packet when the movie is started, else holds it back until the tracks are known.
int MovieMuxer::SendOrHold(AVPacket* packet) {
    if (started_) {
        return SendToTrack(packet);
    }
    pending_.push_back(packet);
    const int rc = StartWhenKnown(false);
    // A start error becomes 0 so the caller keeps feeding; any other code from the start, such as
    // a write failure while sending the held packets, is passed on.
    return startError_ != 0 ? 0 : rc;
}

// Sends a packet of stream 0 (pictures) or 1 (sound) to its track; a sound packet of a movie
// without sound is dropped.
int MovieMuxer::SendToTrack(AVPacket* packet) {
    if (packet->stream_index == 0) {
        // Counters start at 0 and count the packets sent per stream, giving each packet's place in
        // time.
        return Send(packet, videoIndex_, videoFrames_++);
    }
    if (audioIndex_ >= 0) {
        return Send(packet, audioIndex_, audioFrames_++);
    }
    av_packet_free(&packet);
    return 0;
}

// The tracks are known once a key picture and a sound frame are pending, when too many
// pictures wait, or at the end of the part.
int MovieMuxer::StartWhenKnown(bool atEnd) {
    // Example: 251 held pictures and no sound frame start the movie without sound; a held sound
    // frame with only non-key pictures keeps waiting. Sound alone never starts it, so at the end
    // with no picture Finish reports kMuxNoVideo.
    size_t pictures = 0;
    bool key = false;
    bool sound = false;
    for (const AVPacket* p : pending_) {
        pictures += p->stream_index == 0 ? 1 : 0;
        key = key || (p->stream_index == 0 && (p->flags & AV_PKT_FLAG_KEY));
        sound = sound || p->stream_index == 1;
    }
    // The picture parameters come from decoding, which needs a key picture.
    if (pictures > 0 && ((key && sound) || atEnd || pictures > kMaxPendingPictures)) {
        return Start(sound);
    }
    return 0;
}

int MovieMuxer::Start(bool withAudio) {
    // Set before anything can fail, so later packets and Finish see startError_ instead of trying
    // the start again.
    started_ = true;
    // A movie that cannot be started takes no packets; Finish reports why.
    auto fail = [&](int code) {
        startError_ = code;
        for (AVPacket*& p : pending_) {
            av_packet_free(&p);
        }
        pending_.clear();
        return code;
    };
    if (avcc_.empty()) {
        return fail(kMuxBadVideo);
    }
    // The path only chooses the format; OpenFile opens the file later.
    if (avformat_alloc_output_context2(&out_, nullptr, "mp4", path_.c_str()) < 0) {
        return fail(kMuxCannotCreate);
    }
    // No encoder name and no other metadata in the movie: the finishing step that tags it
    // wants a plain box layout.
    out_->flags |= AVFMT_FLAG_BITEXACT;
    // The muxer would otherwise hand every packet to the writer on its own, one write call
    // each; the file is written in the I/O buffer's large pieces instead.
    out_->flush_packets = 0;
    AVStream* video = avformat_new_stream(out_, nullptr);
    if (video == nullptr) {
        return fail(kMuxCannotCreate);
    }
    // Decoding is tried first and the parser only when no held picture decodes.
    if (!ProbeVideo(avcc_, pending_, video->codecpar) &&
        !ParseVideoSize(configUnits_, pending_, video->codecpar, avcc_)) {
        return fail(kMuxBadVideo);
    }
    // A zero tag lets the MP4 muxer choose the H.264 sample entry.
    video->codecpar->codec_tag = 0;
    video->time_base = AVRational{1, kFrameRate};
    video->avg_frame_rate = video->r_frame_rate = AVRational{kFrameRate, 1};
    videoIndex_ = video->index;
    if (withAudio) {
        AVStream* audio = avformat_new_stream(out_, nullptr);
        if (audio == nullptr) {
            return fail(kMuxCannotCreate);
        }
        AVCodecParameters* par = audio->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_AAC;
        par->profile = FF_PROFILE_AAC_LOW;
        par->sample_rate = audioRate_;
        par->frame_size = kAacFrameSamples;
        // A channel configuration of 0 still gets a one-channel layout.
        av_channel_layout_default(&par->ch_layout, audioChannels_ > 0 ? audioChannels_ : 1);
        // The two AudioSpecificConfig bytes built from the first frame become the track's decoder
        // configuration.
        par->extradata = CopyExtradata({audioConfig_[0], audioConfig_[1]});
        if (par->extradata == nullptr) {
            return fail(kMuxCannotCreate);
        }
        par->extradata_size = 2;
        audio->time_base = AVRational{1, audioRate_};
        audioIndex_ = audio->index;
    }
    if (!OpenFile()) {
        return fail(kMuxCannotCreate);
    }
    AVDictionary* options = nullptr;
    // Asks the MP4 muxer for a video time scale of 25, one tick per frame.
    av_dict_set(&options, "video_track_timescale", "25", 0);
    const int rc = avformat_write_header(out_, &options);
    av_dict_free(&options);
    if (rc < 0) {
        return fail(kMuxWriteFailed);
    }
    // The held packets are moved out first: Send frees each one, so pending_ must not keep those
    // pointers for the destructor. After the first error the rest are freed unsent.
    std::vector<AVPacket*> pending;
    pending.swap(pending_);
    int result = 0;
    for (AVPacket* p : pending) {
        if (result != 0) {
            av_packet_free(&p);
        } else {
            result = SendToTrack(p);
        }
    }
    return result;
}

// Takes the packet, one frame long; pts counts frames of the stream.
int MovieMuxer::Send(AVPacket* packet, int streamIndex, int64_t frame) {
    // pts and dts are the frame count rescaled from one frame's duration to the stream's time
    // base, which the header may have changed. Example: audio at 48000 Hz with time base 1/48000,
    // frame 3, gives pts 3072 and duration 1024.
    const AVRational frameTime = streamIndex == videoIndex_
                                     ? AVRational{1, kFrameRate}
                                     : AVRational{kAacFrameSamples, audioRate_};
    AVStream* stream = out_->streams[streamIndex];
    packet->stream_index = streamIndex;
    packet->pts = packet->dts = av_rescale_q(frame, frameTime, stream->time_base);
    packet->duration = av_rescale_q(1, frameTime, stream->time_base);
    packet->pos = -1;
    const int rc = av_interleaved_write_frame(out_, packet);
    // The packet is freed whether or not the write succeeded; a failure sets failed_, so every
    // later write returns kMuxWriteFailed.
    av_packet_free(&packet);
    if (rc < 0) {
        failed_ = true;
        return kMuxWriteFailed;
    }
    return 0;
}

int MovieMuxer::Finish() {
    // A movie not yet started is started now with whatever is held; if it still is not started, no
    // picture was ever held.
    if (!started_) {
        if (int rc = StartWhenKnown(true)) {
            return rc;
        }
        if (!started_) {
            return kMuxNoVideo;
        }
    }
    // Errors are reported in order: start error, earlier write failure, no picture sent, then
    // trailer and close.
    if (startError_ != 0) {
        return startError_;
    }
    if (failed_) {
        return kMuxWriteFailed;
    }
    if (videoFrames_ == 0) {
        return kMuxNoVideo;
    }
    // Any seek the trailer makes goes through SeekPacket, which drains the writer first.
    if (av_write_trailer(out_) < 0) {
        failed_ = true;
        return kMuxWriteFailed;
    }
    if (!CloseFile()) {
        failed_ = true;
        return kMuxWriteFailed;
    }
    return 0;
}

}  // namespace tarvel::muxer
