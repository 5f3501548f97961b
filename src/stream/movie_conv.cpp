#include "stream/movie_conv.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "media/bytes.h"
#include "mp4/movie_finish.h"
#include "mp4/tag_head.h"
#include "muxer/process.h"
#include "stream/adts.h"

namespace tarvel::stream {

std::vector<std::string> ConvState::OutputFiles() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

std::vector<std::string> ConvState::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void ConvState::AddOutput(const std::string& path) {
    std::lock_guard lock(mutex_);
    outputs_.push_back(path);
}

void ConvState::AddMessages(const std::vector<std::string>& messages) {
    std::lock_guard lock(mutex_);
    messages_.insert(messages_.end(), messages.begin(), messages.end());
}

std::string ConversionErrorText(int32_t code) {
    return "An error occured during conversion: " + std::to_string(code);
}

namespace {

constexpr int32_t kSlotSectors = 256;
constexpr long kNtfsMagic = 0x5346544E;
constexpr int32_t kWriteOpenFailed = 1224;
constexpr int32_t kWriteBadStreamType = 4608;
constexpr int32_t kWriteRefused = 1;
// How long the finished movie's modification time is waited for before giving up.
constexpr auto kFileTimeWait = std::chrono::seconds(5);

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A configuration box copied out of a record service sector.
struct ConfigBox {
    std::vector<uint8_t> bytes;
};

class Conversion {
  public:
    Conversion(records::AreaReader& area, const ConvRequest& request,
               const std::atomic<bool>& terminated, ConvState& state, const MuxFunction& mux)
        : area_(area),
          req_(request),
          terminated_(terminated),
          state_(state),
          mux_(mux),
          S_(area.Layout().AreaSectors),
          reader_(area, StreamReaderHooks{[this](int32_t code) { LoadFailed(code); },
                                          [this](int64_t target) {
                                              if (target == endSector_) {
                                                  endReached_ = true;
                                              }
                                          },
                                          {}}) {}

    ~Conversion() { CloseAndDeleteTemporaries(); }

    void Run();

  private:
    // A failure reported by a sector load ends the conversion as a termination request
    // would: nothing after it could be trusted.
    bool Terminated() const { return terminated_.load() || state_.ConvFailed.load(); }
    void Fail(int32_t code) {
        state_.ConvError = code;
        state_.ConvFailed = true;
        CloseAndDeleteTemporaries();
    }
    void LoadFailed(int32_t code) {
        state_.ConvError = code;
        state_.ConvFailed = true;
    }
    int64_t RingDistance(int64_t from, int64_t to) const {
        int64_t d = to - from;
        return d < 0 ? d + S_ : d;
    }
    void SetPercent(int64_t done) {
        state_.ConvPercent = static_cast<int32_t>(T_ > 0 ? done * 100 / T_ : 0);
    }

    bool RunPart();
    void ReadSlotConfig();
    int32_t WriteBox(const uint8_t* box, uint32_t available);
    int32_t WritePayload(const uint8_t* box, uint32_t available);
    bool OpenTemporaries();
    void CloseAndDeleteTemporaries();
    std::string OutputPath() const;
    void MuxAndFinish(const std::string& output);

    records::AreaReader& area_;
    const ConvRequest& req_;
    const std::atomic<bool>& terminated_;
    ConvState& state_;
    const MuxFunction& mux_;
    const int64_t S_;
    StreamReader reader_;

    int64_t partStart_ = 0;
    int64_t endSector_ = 0;
    bool endReached_ = false;
    int64_t T_ = 0;
    int64_t splitSector_ = -1;
    int32_t splitOffset_ = -1;
    int64_t partBytes_ = 0;
    bool moreParts_ = true;
    bool noSplit_ = false;
    bool skipFirstAudio_ = true;
    bool configPresent_ = false;
    ConfigBox config_[2];
    uint32_t adtsRate_ = 0;
    uint32_t adtsChannels_ = 0;
    int64_t W_ = 0;

    bool filesOpen_ = false;
    std::string baseName_;  // reserved name that keeps the pair of temporary names ours
    std::string videoPath_, audioPath_;
    std::FILE* video_ = nullptr;
    std::FILE* audio_ = nullptr;
};

void Conversion::Run() {
    state_.ConvDone = false;
    state_.ConvFailed = false;
    state_.ConvError = 0;
    state_.ConvPercent = 0;
    struct statfs fs {};
    noSplit_ = !req_.SplitRequested && ::statfs(req_.OutputDir.c_str(), &fs) == 0 &&
               fs.f_type == kNtfsMagic;
    partStart_ = req_.RangeStart;
    endSector_ = req_.RangeEnd != 0
                     ? req_.RangeEnd
                     : int64_t{req_.record.ess_index} * kSlotSectors + kSlotSectors - 1;
    T_ = endSector_ - req_.RangeStart;
    if (T_ <= 0) {
        T_ += S_;
    }
    while (moreParts_) {
        if (!RunPart()) {
            return;
        }
    }
    state_.ConvPercent = 100;
    state_.ConvDone = true;
}

// One output part; false when the conversion ends here (failed or terminated).
bool Conversion::RunPart() {
    if (Terminated()) {
        return false;
    }
    if (area_.Layout().AreaFileCount() == 0 || S_ <= 0) {
        Fail(kErrNoAreaFile);
        return false;
    }
    filesOpen_ = false;
    configPresent_ = false;
    partBytes_ = 0;
    skipFirstAudio_ = true;
    moreParts_ = true;
    splitSector_ = splitOffset_ = -1;
    reader_.Reset(partStart_);
    reader_.SeekSector(0);
    const int64_t O = RingDistance(req_.RangeStart, partStart_);

    // The request's end bounds the search, so that it cannot run round the ring.
    const int64_t searchLimit = RingDistance(partStart_, endSector_);
    KeyFrameSearch search{[&] {
        return Terminated() || RingDistance(partStart_, reader_.CursorSector()) > searchLimit;
    }};
    if (!reader_.FindKeyFrameBox(search)) {
        if (!Terminated()) {
            Fail(kErrNoKeyFrame);
        }
        return false;
    }
    if (Terminated()) {
        return false;
    }
    reader_.SetBoxCounter(1);
    const bool boxBefore = reader_.StepBackBox();
    if (!boxBefore) {
        reader_.SetBoxCounter(0);
    }
    ReadSlotConfig();
    int64_t P = reader_.CursorSector();
    if (boxBefore) {
        if (!reader_.ReadNextBox()) {
            Fail(kErrRereadKeyFrame);
            return false;
        }
        if (Terminated()) {
            return false;
        }
        if (!reader_.StepBackBox()) {
            Fail(kErrSecondStepBack);
            return false;
        }
        P = reader_.CursorSector();
        if (Terminated()) {
            return false;
        }
        if (WriteBox(reader_.Box(), static_cast<uint32_t>(reader_.BoxLength())) != 0) {
            Fail(kErrWriteBox);
            return false;
        }
    }
    // Without a box before it (a recording that begins after unwritten slots) the part
    // begins with the key frame itself, which the loop reads first.
    const int64_t endDistance = RingDistance(partStart_, endSector_);
    W_ = 0;
    while (reader_.ReadNextBox()) {
        if (Terminated()) {
            return false;
        }
        if (WriteBox(reader_.Box(), static_cast<uint32_t>(reader_.BoxLength())) != 0) {
            Fail(kErrWriteBox);
            return false;
        }
        W_ = RingDistance(partStart_, reader_.CursorSector());
        SetPercent(W_ / 2 + O);
        if (Terminated()) {
            return false;
        }
        if (splitSector_ != -1 && reader_.CursorSector() == splitSector_ &&
            reader_.Offset() == splitOffset_) {
            break;
        }
        if (splitOffset_ < 0 && partBytes_ >= req_.SplitThreshold && !noSplit_ &&
            !reader_.StreamEnded()) {
            StreamReader::Saved saved;
            reader_.Save(saved);
            const bool endBefore = endReached_;
            reader_.SeekSector(64);
            reader_.SetBoxCounter(0);
            reader_.SetOffset(0);
            reader_.ClearBox();
            if (reader_.FindKeyFrameBox(search)) {
                reader_.SetBoxCounter(1);
                if (!reader_.StepBackBox()) {
                    reader_.SetBoxCounter(0);
                }
                splitSector_ = reader_.CursorSector();
                splitOffset_ = reader_.Offset();
            }
            reader_.Restore(saved);
            endReached_ = endBefore;  // the probe's reading ahead does not end the request
        }
        if (req_.RangeEnd != 0 && endReached_) {
            break;
        }
        // Positions compare in ring order from the part's start, so that an end in the
        // area's last slot (a sector the reader never stands on) still ends the part.
        const int64_t at = RingDistance(partStart_, reader_.CursorSector());
        if (at >= endDistance && RingDistance(partStart_, P) <= endDistance) {
            endReached_ = true;
            break;
        }
        P = reader_.CursorSector();
    }
    if (filesOpen_) {
        std::fclose(video_);
        std::fclose(audio_);
        video_ = audio_ = nullptr;
        filesOpen_ = false;
        const std::string output = OutputPath();
        if (Terminated()) {
            return false;
        }
        const int rc = mux_(videoPath_.c_str(), audioPath_.c_str(), output.c_str());
        if (rc != 0) {
            Fail(rc);
            return false;
        }
        CloseAndDeleteTemporaries();
        MuxAndFinish(output);
    }
    SetPercent(W_ + O);
    if (splitSector_ != -1) {
        partStart_ = splitSector_;
        splitSector_ = -1;
        moreParts_ = true;
    } else {
        moreParts_ = false;
    }
    return true;
}

void Conversion::MuxAndFinish(const std::string& output) {
    state_.AddOutput(output);
    if (state_.ConvError != 0) {
        return;  // an earlier part could not be tagged: later parts stay untagged too
    }
    mp4::TagHeadInput in;
    std::copy(req_.record.bss.bytes.begin(), req_.record.bss.bytes.end(), in.bss.begin());
    std::copy(req_.record.ess.bytes.begin(), req_.record.ess.bytes.end(), in.ess.begin());
    in.bss_index = req_.record.bss_index;
    in.ess_index = req_.record.ess_index;
    in.part_start = partStart_;
    in.end_sector = endSector_;
    in.path = output;
    const auto deadline = std::chrono::steady_clock::now() + kFileTimeWait;
    while (!mp4::FileWriteTime2000(output, in.file_time)) {
        if (std::chrono::steady_clock::now() > deadline || Terminated()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    in.now_time = mp4::LocalSeconds2000(std::time(nullptr));
    std::vector<uint8_t> head = mp4::BuildTagHead(in);
    int32_t error = state_.ConvError;
    std::vector<std::string> messages;
    mp4::FinishMovieFile(output, head.data(), head.size(), error, &messages);
    state_.ConvError = error;
    state_.AddMessages(messages);
}

std::string Conversion::OutputPath() const {
    if (splitSector_ == -1 && req_.RangeStart == partStart_) {
        return req_.OutputDir + req_.OutputName + ".mp4";
    }
    for (int n = 1;; ++n) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_part%02d", n);
        std::string path = req_.OutputDir + req_.OutputName + suffix + ".mp4";
        if (!FileExists(path)) {
            return path;
        }
    }
}

void Conversion::ReadSlotConfig() {
    card::ServiceSector ss;
    if (!area_.ReadAreaSector(static_cast<uint32_t>(reader_.CursorSector() | 0xFF), ss.data())) {
        LoadFailed(kErrSlotConfigRead);
        return;
    }
    const uint8_t* first = ss.data() + card::ServiceSector::kConfigOffset;
    const QBoxHeader h1 = QBoxHeader::Parse(first);
    if (!h1.IsConfig() || configPresent_) {
        return;
    }
    // Both boxes must lie inside the sector.
    const uint32_t room1 = 512 - card::ServiceSector::kConfigOffset;
    if (!BoxHeaderValid(first) || RoundedBoxSize(h1.size) > room1) {
        LoadFailed(kErrConfigLength);
        return;
    }
    const uint32_t second = card::ServiceSector::kConfigOffset + RoundedBoxSize(h1.size);
    const uint32_t room2 = 512 - second;
    if (room2 < static_cast<uint32_t>(kMinBoxSize)) {
        return;
    }
    const QBoxHeader h2 = QBoxHeader::Parse(ss.data() + second);
    if (!BoxHeaderValid(ss.data() + second) || RoundedBoxSize(h2.size) > room2) {
        return;
    }
    config_[0].bytes.assign(first, first + RoundedBoxSize(h1.size));
    config_[1].bytes.assign(ss.data() + second, ss.data() + second + RoundedBoxSize(h2.size));
    configPresent_ = true;
}

bool Conversion::OpenTemporaries() {
    std::string pattern = req_.OutputDir + "hcXXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    baseName_ = pattern;
    videoPath_ = baseName_ + ".264";
    audioPath_ = baseName_ + ".aac";
    // "x": never take over a file that someone else made under the same name.
    audio_ = std::fopen(audioPath_.c_str(), "wbx");
    video_ = audio_ ? std::fopen(videoPath_.c_str(), "wbx") : nullptr;
    if (!audio_ || !video_) {
        CloseAndDeleteTemporaries();
        return false;
    }
    std::setvbuf(video_, nullptr, _IOFBF, 1 << 20);
    std::setvbuf(audio_, nullptr, _IOFBF, 1 << 18);
    return true;
}

void Conversion::CloseAndDeleteTemporaries() {
    if (video_) {
        std::fclose(video_);
        video_ = nullptr;
    }
    if (audio_) {
        std::fclose(audio_);
        audio_ = nullptr;
    }
    filesOpen_ = false;
    if (!baseName_.empty()) {
        std::remove(videoPath_.c_str());
        std::remove(audioPath_.c_str());
        std::remove(baseName_.c_str());
        baseName_.clear();
    }
}

int32_t Conversion::WriteBox(const uint8_t* box, uint32_t available) {
    if (!configPresent_) {
        return kWriteRefused;
    }
    if (!filesOpen_) {
        for (ConfigBox& c : config_) {
            c.bytes[19] &= 0xFE;  // sample flags: no longer a configuration box
        }
        if (!OpenTemporaries()) {
            return kWriteOpenFailed;
        }
        filesOpen_ = true;
        for (const ConfigBox& c : config_) {
            if (int32_t rc = WriteBox(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) {
                return rc;
            }
        }
    }
    if (QBoxHeader::Parse(box).IsConfig()) {
        return kWriteRefused;
    }
    return WritePayload(box, available);
}

int32_t Conversion::WritePayload(const uint8_t* box, uint32_t available) {
    const QBoxHeader h = QBoxHeader::Parse(box);
    Payload p;
    if (!BoxPayload(box, available, &p)) {
        return kWriteRefused;
    }
    const uint8_t* data = p.data;
    uint32_t left = p.length;
    if (h.IsVideo()) {
        if (h.HasMeta()) {
            const uint32_t skip = std::min<uint32_t>(16, left);
            data += skip;
            left -= skip;
        }
        static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
        while (left > 4) {
            const auto n = static_cast<int32_t>(GetBe32(data));
            if (n <= 0 || static_cast<uint32_t>(n) > left - 4) {
                break;
            }
            if (std::fwrite(kStartCode, 1, 4, video_) != 4 ||
                std::fwrite(data + 4, 1, static_cast<size_t>(n), video_) !=
                    static_cast<size_t>(n)) {
                return kWriteRefused;
            }
            partBytes_ += 4 + n;
            data += 4 + n;
            left -= 4 + static_cast<uint32_t>(n);
        }
        return 0;
    }
    if (h.streamType & 1) {
        if (h.HasMeta() && left >= 16) {
            adtsRate_ = GetBe32(data);
            adtsChannels_ = GetBe32(data + 8);
            data += 16;
            left -= 16;
        }
        if (skipFirstAudio_) {
            skipFirstAudio_ = false;
            return 0;
        }
        const auto header = MakeAdtsHeader(adtsRate_, adtsChannels_, left + 7);
        if (std::fwrite(header.data(), 1, header.size(), audio_) != header.size() ||
            std::fwrite(data, 1, left, audio_) != left) {
            return kWriteRefused;
        }
        partBytes_ += 7 + left;
        return 0;
    }
    return kWriteBadStreamType;
}

}  // namespace

void RunConversion(records::AreaReader& area, const ConvRequest& request,
                   const std::atomic<bool>& terminated, ConvState& state, const MuxFunction& mux) {
    const MuxFunction& m = mux ? mux : MuxFunction(muxer::process);
    Conversion conversion(area, request, terminated, state, m);
    conversion.Run();
}

TMovieConvTh::TMovieConvTh(std::unique_ptr<records::AreaReader> area, ConvRequest request,
                           MuxFunction mux)
    : area_(std::move(area)),
      request_(std::move(request)),
      mux_(mux ? std::move(mux) : MuxFunction(muxer::process)),
      thread_([this] { Execute(); }) {}

TMovieConvTh::~TMovieConvTh() {
    Terminate();
    thread_.join();
}

void TMovieConvTh::Terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TMovieConvTh::Execute() {
    // Idle priority for this thread only, so that the windows stay responsive.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    RunConversion(*area_, request_, terminated_, state_, mux_);
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return terminated_.load(); });
}

}  // namespace tarvel::stream
