#include "stream/movie_conv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <thread>

#include "media/bytes.h"
#include "mp4/movie_finish.h"
#include "mp4/movie_location.h"
#include "mp4/tag_head.h"
#include "muxer/movie_muxer.h"
#include "stream/adts.h"
#include "stream/range.h"
#include "track/track_formats.h"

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

std::string ConvState::FailureDetail() const {
    std::lock_guard lock(mutex_);
    return failureDetail_;
}

void ConvState::SetFailureDetail(std::string detail) {
    std::lock_guard lock(mutex_);
    failureDetail_ = std::move(detail);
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
constexpr int32_t kWriteOpenFailed = 1224;  // the part's sink cannot be made
constexpr int32_t kWriteBadStreamType = 4608;
constexpr int32_t kWriteRefused = 1;
// How long the finished movie's modification time is waited for before giving up.
constexpr auto kFileTimeWait = std::chrono::seconds(5);

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Gives the finished movie its name, never over a file of that name that appeared since the
// name was chosen (another program or conversion writing into the same directory).
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    // File systems without the flag: a hard link fails on an existing name too; where there
    // are no hard links (FAT), the check just before the rename is the best there is.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST || FileExists(to)) {
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

mode_t ProcessUmask() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    unsigned mask = 022;
    if (f != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                break;
            }
        }
        std::fclose(f);
    }
    return static_cast<mode_t>(mask);
}

// Packets into the MP4 muxer, written under a temporary name that only Finish turns into
// the movie's, so that an interrupted part never leaves a movie behind.
class MuxerSink final : public PartSink {
  public:
    static std::unique_ptr<PartSink> Make(const std::string& outputDir) {
        std::string pattern = outputDir + "hcXXXXXX.mp4";
        const int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) {
            return nullptr;
        }
        // The movie gets the permissions a newly created file gets, not the temporary's.
        ::fchmod(fd, 0666 & ~ProcessUmask());
        ::close(fd);
        return std::unique_ptr<PartSink>(new MuxerSink(pattern));
    }
    ~MuxerSink() override {
        muxer_.reset();
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
        }
    }
    bool Video(const uint8_t* units, uint32_t length, bool config) override {
        if (config) {
            muxer_->SetVideoConfig(units, length);
            return true;
        }
        return muxer_->WriteVideo(units, length) == 0;
    }
    bool Audio(const uint8_t* frame, uint32_t length, uint32_t rate, uint32_t channels) override {
        // The parameters an ADTS header would carry for this frame.
        return muxer_->WriteAudio(frame, length, AdtsFrequencyIndex(rate),
                                  static_cast<int>(channels & 7)) == 0;
    }
    int Finish(const std::string& moviePath) override {
        const int rc = muxer_->Finish();
        muxer_.reset();
        if (rc != 0) {
            return rc;
        }
        if (!RenameWithoutReplacing(temporary_, moviePath)) {
            return muxer::kMuxCannotCreate;
        }
        temporary_.clear();
        return 0;
    }

  private:
    explicit MuxerSink(std::string temporary)
        : temporary_(std::move(temporary)),
          muxer_(std::make_unique<muxer::MovieMuxer>(temporary_)) {}
    std::string temporary_;
    std::unique_ptr<muxer::MovieMuxer> muxer_;
};

// A configuration box copied out of a record service sector.
struct ConfigBox {
    std::vector<uint8_t> bytes;
};

class Conversion {
  public:
    Conversion(records::AreaReader& area, const ConvRequest& request,
               const std::atomic<bool>& terminated, ConvState& state, const PartSinkFactory& sinks,
               base::JobControl* control)
        : area_(area),
          req_(request),
          terminated_(terminated),
          state_(state),
          sinks_(sinks),
          control_(control),
          S_(area.Layout().AreaSectors),
          reader_(area, StreamReaderHooks{[this](int32_t code) { LoadFailed(code); },
                                          [this](int64_t target) {
                                              if (target == endSector_) {
                                                  endReached_ = true;
                                              }
                                              if ((target & 0xFF) == 0xFF) {
                                                  NoteSlotFix(target >> 8);
                                              }
                                          },
                                          {}}) {
        area_.SetReadAhead(true);
    }

    ~Conversion() = default;

    void Run();

  private:
    // A failure reported by a sector load ends the conversion as a termination request
    // would: nothing after it could be trusted.
    bool Terminated() const { return terminated_.load() || state_.ConvFailed.load(); }
    void Fail(int32_t code) {
        state_.ConvError = code;
        state_.ConvFailed = true;
        sink_.reset();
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
        if (control_) {
            control_->SetProgress(state_.ConvPercent.load(), 100);
        }
    }

    bool RunPart();
    void ReadSlotConfig();
    int32_t WriteBox(const uint8_t* box, uint32_t available, bool config = false);
    int32_t WritePayload(const uint8_t* box, uint32_t available, bool config);
    std::string OutputPath() const;
    bool MuxAndFinish(const std::string& output);
    // The positions of the record's slots, taken as the reader passes their service sectors
    // (from its read-ahead block, so at no cost of their own).
    int64_t RingSlots() const;
    std::optional<int64_t> SlotOfRecord(int64_t slot) const;
    void NoteSlotFix(int64_t slot);
    track::Track PartTrack();

    records::AreaReader& area_;
    const ConvRequest& req_;
    const std::atomic<bool>& terminated_;
    ConvState& state_;
    const PartSinkFactory& sinks_;
    base::JobControl* control_;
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

    std::map<int64_t, std::optional<track::Fix>> slotFixes_;

    // The part's sink; there while the part's streams are open (FilesOpen).
    std::unique_ptr<PartSink> sink_;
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
    // A sector that could not be loaded on the way fails the conversion even where the step
    // that met it went on: done and failed are never both set.
    if (Terminated()) {
        return;
    }
    SetPercent(T_);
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
    sink_.reset();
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
    // And so do the record's slots: where the ring is shorter than the area, the request's end
    // (of a record that wraps round the ring) can lie nearly a whole area on.
    search.maxSectors = RecordSearchSectors(req_.record);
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
    // Sectors the reader has moved forward from the part's start, box by box: unlike the
    // cursor's position, it only grows, so the end is met even when a box leaps over the
    // part's start or round the ring.
    int64_t travelled = RingDistance(partStart_, P);
    W_ = 0;
    while (reader_.ReadNextBox()) {
        if (Terminated()) {
            return false;
        }
        if (WriteBox(reader_.Box(), static_cast<uint32_t>(reader_.BoxLength())) != 0) {
            Fail(kErrWriteBox);
            return false;
        }
        travelled += RingDistance(P, reader_.CursorSector());
        W_ = std::min<int64_t>(travelled, S_);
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
        if (travelled >= endDistance) {
            endReached_ = true;
            break;
        }
        P = reader_.CursorSector();
    }
    if (Terminated()) {
        return false;
    }
    if (sink_) {
        const std::string output = OutputPath();
        if (Terminated()) {
            return false;
        }
        const int rc = sink_->Finish(output);
        sink_.reset();
        if (rc != 0) {
            Fail(rc);
            return false;
        }
        // The place goes in before the tag, which then stays the file's last box.
        const track::Track partTrack = PartTrack();
        if (!partTrack.Empty()) {
            mp4::AddMovieLocation(output,
                                  track::Iso6709Text(partTrack.segments.front().front().fix));
        }
        if (!MuxAndFinish(output)) {
            return false;
        }
        if (!partTrack.Empty()) {
            const std::string gpx = output.substr(0, output.size() - 4) + ".gpx";
            const base::Outcome written =
                track::WriteTrackFile(gpx, partTrack, track::TrackFormat::Gpx, req_.OutputName);
            if (!written.Ok()) {
                state_.AddMessages({written.detail});
            }
        }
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

// False when a termination request stopped the finishing: the movie is removed then, as a
// part interrupted while it is read never leaves a movie behind.
bool Conversion::MuxAndFinish(const std::string& output) {
    if (state_.ConvError != 0) {
        state_.AddOutput(output);
        return true;  // an earlier part could not be tagged: later parts stay untagged too
    }
    mp4::TagHeadInput in;
    std::copy(req_.record.bss.bytes.begin(), req_.record.bss.bytes.end(), in.bss.begin());
    std::copy(req_.record.ess.bytes.begin(), req_.record.ess.bytes.end(), in.ess.begin());
    in.bss_index = req_.record.bss_index;
    in.ess_index = req_.record.ess_index;
    in.PartStart = partStart_;
    in.EndSector = endSector_;
    in.path = output;
    const auto deadline = std::chrono::steady_clock::now() + kFileTimeWait;
    while (!mp4::FileWriteTime2000(output, in.fileTime)) {
        if (std::chrono::steady_clock::now() > deadline || Terminated()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    in.nowTime = mp4::LocalSeconds2000(std::time(nullptr));
    std::vector<uint8_t> head = mp4::BuildTagHead(in);
    int32_t error = state_.ConvError;
    std::vector<std::string> messages;
    mp4::FinishMovieFile(output, head.data(), head.size(), error, &messages,
                         [this] { return Terminated(); });
    if (error == mp4::kErrFinishAborted) {
        ::unlink(output.c_str());
        return false;
    }
    state_.AddOutput(output);
    state_.ConvError = error;
    state_.AddMessages(messages);
    return true;
}

// Slots are counted round the record's ring, as the track of a record reads them.
int64_t Conversion::RingSlots() const {
    return req_.record.ringSlots > 0 ? req_.record.ringSlots : S_ / kSlotSectors;
}

std::optional<int64_t> Conversion::SlotOfRecord(int64_t slot) const {
    const int64_t ringSlots = RingSlots();
    if (ringSlots <= 0) {
        return std::nullopt;
    }
    int64_t within = slot - req_.record.bss_index;
    if (within < 0) {
        within += ringSlots;
    }
    if (within < 0 || within >= records::RecordSlotCount(req_.record)) {
        return std::nullopt;
    }
    return within;
}

void Conversion::NoteSlotFix(int64_t slot) {
    if (!SlotOfRecord(slot) || slotFixes_.count(slot) != 0) {
        return;
    }
    card::ServiceSector ss;
    std::optional<track::Fix> fix;
    if (area_.ReadAreaSector(slot * kSlotSectors + kSlotSectors - 1, ss.data()) &&
        ss.HasSignature()) {
        fix = track::FixOf(ss);
    }
    slotFixes_[slot] = fix;
}

track::Track Conversion::PartTrack() {
    track::Track t;
    const int64_t ringSlots = RingSlots();
    const std::optional<int64_t> first = SlotOfRecord(partStart_ / kSlotSectors);
    // A reader that stopped past the record's end (its last box ran over) ends at its last slot.
    const int64_t last = SlotOfRecord(reader_.CursorSector() / kSlotSectors)
                             .value_or(records::RecordSlotCount(req_.record) - 1);
    if (!first || last < *first) {
        return t;
    }
    // Slots the reader never passed forward (the part's last one) are read here.
    for (int64_t within = *first; within <= last; ++within) {
        const int64_t slot = (req_.record.bss_index + within) % ringSlots;
        NoteSlotFix(slot);
        if (const auto& fix = slotFixes_[slot]) {
            t.Add(static_cast<int32_t>(within), *fix);
        }
    }
    return t;
}

std::string Conversion::OutputPath() const {
    if (splitSector_ == -1 && req_.RangeStart == partStart_) {
        // Two records may share a start (pieces of one damaged record do): the second takes
        // the next free numbered name instead of replacing the first's movie.
        const std::string path = req_.OutputDir + req_.OutputName + ".mp4";
        for (int n = 1; FileExists(path); ++n) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "_%03d", n);
            std::string numbered = req_.OutputDir + req_.OutputName + suffix + ".mp4";
            if (!FileExists(numbered)) {
                return numbered;
            }
        }
        return path;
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
    if (!area_.ReadAreaSector(reader_.CursorSector() | 0xFF, ss.data())) {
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

int32_t Conversion::WriteBox(const uint8_t* box, uint32_t available, bool config) {
    if (!configPresent_) {
        return kWriteRefused;
    }
    if (!sink_) {
        for (ConfigBox& c : config_) {
            c.bytes[19] &= 0xFE;  // sample flags: no longer a configuration box
        }
        errno = 0;
        sink_ = sinks_(req_.OutputDir);
        if (!sink_) {
            const int error = errno;
            state_.SetFailureDetail("the movie cannot be made in " + req_.OutputDir +
                                    (error != 0 ? std::string(": ") + std::strerror(error) : ""));
            return kWriteOpenFailed;
        }
        for (const ConfigBox& c : config_) {
            if (int32_t rc = WriteBox(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                      &c == &config_[0])) {
                return rc;
            }
        }
    }
    if (QBoxHeader::Parse(box).IsConfig()) {
        return kWriteRefused;
    }
    return WritePayload(box, available, config);
}

// The payload of a box in memory; one whose length runs past the box ends with the box.
Payload ClippedPayload(const uint8_t* box, uint32_t available) {
    const QBoxHeader h = QBoxHeader::Parse(box);
    const uint32_t start = (h.boxFlags & 1) ? 24 : 32;
    if (available < start) {
        return {box + std::min(available, start), 0};
    }
    const uint32_t declared =
        (h.boxFlags & 1) ? (h.size >= 24 ? h.size - 24 : 0) : GetBe32(box + 28);
    return {box + start, std::min(declared, available - start)};
}

int32_t Conversion::WritePayload(const uint8_t* box, uint32_t available, bool config) {
    const QBoxHeader h = QBoxHeader::Parse(box);
    const Payload p = ClippedPayload(box, available);
    const uint8_t* data = p.data;
    uint32_t left = p.length;
    if (h.IsVideo()) {
        if (h.HasMeta()) {
            const uint32_t skip = std::min<uint32_t>(16, left);
            data += skip;
            left -= skip;
        }
        // The NAL units up to the first length that does not fit; the rest of the payload
        // is dropped.
        uint32_t units = 0;
        while (left - units > 4) {
            const auto n = static_cast<int32_t>(GetBe32(data + units));
            if (n <= 0 || static_cast<uint32_t>(n) > left - units - 4) {
                break;
            }
            units += 4 + static_cast<uint32_t>(n);
        }
        if (units == 0) {
            return 0;
        }
        if (!sink_->Video(data, units, config)) {
            return kWriteRefused;
        }
        partBytes_ += units;  // each 4-byte length stands where a start code would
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
        if (!sink_->Audio(data, left, adtsRate_, adtsChannels_)) {
            return kWriteRefused;
        }
        partBytes_ += 7 + left;
        return 0;
    }
    return kWriteBadStreamType;
}

}  // namespace

std::unique_ptr<PartSink> MakeMuxerSink(const std::string& outputDir) {
    return MuxerSink::Make(outputDir);
}

void RunConversion(records::AreaReader& area, const ConvRequest& request,
                   const std::atomic<bool>& terminated, ConvState& state,
                   const PartSinkFactory& sinks) {
    const PartSinkFactory& s = sinks ? sinks : PartSinkFactory(MakeMuxerSink);
    Conversion conversion(area, request, terminated, state, s, nullptr);
    conversion.Run();
}

void RunConversion(records::AreaReader& area, const ConvRequest& request, base::JobControl& control,
                   ConvState& state, const PartSinkFactory& sinks) {
    const PartSinkFactory& s = sinks ? sinks : PartSinkFactory(MakeMuxerSink);
    Conversion conversion(area, request, control.StopFlag(), state, s, &control);
    conversion.Run();
}

TMovieConvTh::TMovieConvTh(std::unique_ptr<records::AreaReader> area, ConvRequest request,
                           PartSinkFactory sinks, base::Job::EndHandler onEnd)
    : area_(std::move(area)),
      request_(std::move(request)),
      sinks_(sinks ? std::move(sinks) : PartSinkFactory(MakeMuxerSink)),
      job_(
          "TMovieConvTh", [this](base::JobControl& control) { return Execute(control); },
          std::move(onEnd), base::JobPriority::Idle) {}

base::Outcome TMovieConvTh::Execute(base::JobControl& control) {
    RunConversion(*area_, request_, control, state_, sinks_);
    if (state_.ConvFailed) {
        return base::Outcome::Failure(ConversionErrorText(state_.ConvError), state_.ConvError,
                                      state_.FailureDetail());
    }
    if (state_.ConvDone) {
        base::Outcome done = base::Outcome::Success();
        done.code = state_.ConvError;  // a movie left untagged
        return done;
    }
    return base::Outcome::Stop();
}

ConvRequest WholeRecordRequest(const records::TRecord& record, const std::string& outputDir) {
    ConvRequest request;
    request.OutputDir = outputDir;
    request.OutputName = card::RecordDateText(record.bss);
    request.record = record;
    request.RangeStart = records::RecordFirstSector(record);
    request.RangeEnd = 0;
    return request;
}

ConvRequest RangeRequest(const records::TRecord& record, const std::string& outputDir,
                         int64_t rangeStart, int64_t rangeEnd) {
    ConvRequest request = WholeRecordRequest(record, outputDir);
    request.OutputName = NextRangeOutputName(outputDir, record);
    request.RangeStart = rangeStart;
    request.RangeEnd = rangeEnd;
    return request;
}

}  // namespace tarvel::stream
