#include "mp4/movie_finish.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <future>
#include <limits>
#include <memory>

#include "mp4/tag_encoder.h"
#include "mp4/tag_head.h"

namespace tarvel::mp4 {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

bool WriteAt(std::FILE* f, uint64_t pos, const uint8_t* data, size_t n) {
    return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && std::fwrite(data, 1, n, f) == n &&
           std::fflush(f) == 0;
}

bool WriteBe32At(std::FILE* f, uint64_t pos, uint32_t v) {
    uint8_t b[4];
    PutBe32(b, v);
    return WriteAt(f, pos, b, 4);
}

// After the audio's time scale changed, its media plays for another length: the track's
// length and the edit that plays it (both in the movie's time scale) follow it, and the
// movie's length becomes its longer track's, so that every player finds one length. The
// movie's length is left to the caller to write. False when a write failed.
bool AgreeOnAudioLength(std::FILE* f, MovieLayout& m) {
    if (m.movie_timescale == 0 || m.audio.timescale == 0) {
        return true;
    }
    const double seconds = static_cast<double>(m.audio.duration) / m.audio.timescale;
    const double units = std::round(seconds * m.movie_timescale);
    if (!(units >= 0 && units <= std::numeric_limits<uint32_t>::max())) {
        return true;
    }
    const auto audio = static_cast<uint32_t>(units);
    for (int64_t pos : {m.audio.track_duration_pos, m.audio.edit_duration_pos}) {
        if (pos >= 0 && !WriteBe32At(f, static_cast<uint64_t>(pos), audio)) {
            return false;
        }
    }
    m.audio.track_duration = audio;
    m.audio.seconds = seconds;
    m.movie_duration = std::max(audio, m.video.track_duration);
    m.movie_seconds = static_cast<double>(m.movie_duration) / m.movie_timescale;
    return true;
}

// The time scale fix and the two duration fixes. Each field is written once, with its final
// value, so that a write failing half way leaves every field as it was or as corrected.
// False when a write failed.
bool CorrectTiming(std::FILE* f, MovieLayout& m) {
    for (int64_t pos : m.field_coding_patches) {
        const uint8_t fifty = 0x32;
        if (!WriteAt(f, static_cast<uint64_t>(pos), &fifty, 1)) {
            return false;
        }
    }
    if (!(m.movie_seconds > 0)) {
        return true;
    }
    const uint32_t movie_duration = m.movie_duration;
    auto write_movie_duration = [&] {
        return m.movie_duration == movie_duration ||
               WriteBe32At(f, static_cast<uint64_t>(m.movie_duration_pos), m.movie_duration);
    };
    const double video = m.video.seconds;
    const double audio = m.audio.seconds;
    if ((audio > 0 && m.movie_seconds / audio == 2) ||
        (video > 0 && m.movie_seconds / video == 2)) {
        m.movie_duration >>= 1;
        m.movie_seconds = static_cast<double>(m.movie_duration) / m.movie_timescale;
    }
    // The ratio means nothing unless both tracks have a length.
    if (!(video > 0 && audio > 0) || m.audio.timescale_pos < 0) {
        return write_movie_duration();
    }
    const bool audio_longer = audio > video;
    const double ratio = audio_longer ? audio / video : video / audio;
    if ((ratio - 1) * m.movie_seconds > 0.5) {
        const double old_scale = m.audio.timescale;
        const double scale = std::trunc(audio_longer ? old_scale * ratio : old_scale / ratio);
        // A scale that does not fit the field, or 0, would break the track instead.
        if (scale >= 1 && scale <= std::numeric_limits<uint32_t>::max()) {
            m.audio.timescale = static_cast<uint32_t>(scale);
            if (!WriteBe32At(f, static_cast<uint64_t>(m.audio.timescale_pos), m.audio.timescale) ||
                !AgreeOnAudioLength(f, m)) {
                return false;
            }
        }
    }
    return write_movie_duration();
}

// Why the movie cannot carry a tag, checked before anything is written; 0 when it can.
int32_t TagBlocker(const MovieLayout& m, size_t head_length, std::string& detail) {
    for (const TrackInfo* t : {&m.video, &m.audio}) {
        for (const SampleRef& s : t->samples) {
            if (s.size > kMaxSampleSize) {
                detail = "a sample is larger than 1 MiB";
                return kErrTooLarge;
            }
        }
    }
    const uint64_t binary =
        8 + head_length + 4 + 4 * m.video.samples.size() + 4 + 4 * m.audio.samples.size() + 8;
    if (binary > kMaxTagSize) {
        detail = "the tag would be larger than 16 MiB";
        return kErrTooLarge;
    }
    if (m.open_ended_box) {
        detail = "a box runs to the end of the file and would swallow the tag";
        return kErrMovieUnsupported;
    }
    return 0;
}

int32_t MissingTrack(const MovieLayout& m) {
    for (const TrackInfo* t : {&m.video, &m.audio}) {
        if (!t->present || t->samples.empty() || !(t->seconds > 0)) {
            return kErrTrackMissing;
        }
    }
    return 0;
}

bool ReadFully(std::FILE* f, uint64_t at, uint8_t* data, size_t n) {
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(data, 1, n, f) == n;
}

// The checksum of every sample of both tracks, reading the file front to back in large
// blocks: samples are taken in the order they lie in the file, not in sample order, so that
// each byte is read once and the reads follow one another. The next block is read while the
// checksums of the current one are computed; only that reading touches the stream
// meanwhile. Sample sizes are at most 1 MiB. `aborted` is asked before each block.
enum class CrcsEnd { kDone, kFailed, kAborted };
CrcsEnd ComputeSampleCrcs(std::FILE* f, const MovieLayout& m, std::vector<uint32_t>& video,
                          std::vector<uint32_t>& audio, const FinishAbortCheck& aborted) {
    struct Item {
        uint64_t offset;
        uint32_t size;
        uint32_t* crc;
    };
    video.assign(m.video.samples.size(), 0);
    audio.assign(m.audio.samples.size(), 0);
    std::vector<Item> items;
    items.reserve(video.size() + audio.size());
    for (size_t i = 0; i < video.size(); ++i) {
        items.push_back({m.video.samples[i].offset, m.video.samples[i].size, &video[i]});
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        items.push_back({m.audio.samples[i].offset, m.audio.samples[i].size, &audio[i]});
    }
    if (items.empty()) {
        return CrcsEnd::kDone;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.offset < b.offset; });
    if (std::fflush(f) != 0) {
        return CrcsEnd::kFailed;
    }
    constexpr uint64_t kBlock = 8u << 20;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kBlock + kMaxSampleSize),
                                       std::vector<uint8_t>(kBlock + kMaxSampleSize)};
    // Reads the block that begins with sample `first` and holds it whole.
    auto load = [&](size_t first, std::vector<uint8_t>& buffer, uint64_t& length) {
        const Item& it = items[first];
        if (it.offset > m.file_length || it.size > m.file_length - it.offset) {
            return false;
        }
        length = std::min<uint64_t>(buffer.size(), m.file_length - it.offset);
        return ReadFully(f, it.offset, buffer.data(), static_cast<size_t>(length));
    };
    if (aborted && aborted()) {
        return CrcsEnd::kAborted;
    }
    uint64_t length = 0;
    if (!load(0, buffers[0], length)) {
        return CrcsEnd::kFailed;
    }
    int current = 0;
    for (size_t i = 0; i < items.size();) {
        const uint64_t start = items[i].offset;
        size_t j = i;
        while (j < items.size() && items[j].offset + items[j].size <= start + length) {
            ++j;
        }
        if (j == i) {
            return CrcsEnd::kFailed;
        }
        uint64_t nextLength = 0;
        std::future<bool> next;
        const bool more = j < items.size();
        if (more && aborted && aborted()) {
            return CrcsEnd::kAborted;
        }
        if (more) {
            next = std::async(std::launch::async,
                              [&, j] { return load(j, buffers[1 - current], nextLength); });
        }
        const uint8_t* data = buffers[current].data();
        for (size_t k = i; k < j; ++k) {
            *items[k].crc =
                TagCrc32(data + (items[k].offset - start), items[k].size, kSampleCrcPreset);
        }
        if (more && !next.get()) {
            return CrcsEnd::kFailed;
        }
        i = j;
        length = nextLength;
        current = 1 - current;
    }
    return CrcsEnd::kDone;
}

void AppendCrcs(const std::vector<uint32_t>& crcs, std::vector<uint8_t>& tag) {
    const size_t at = tag.size();
    tag.resize(at + 4 + 4 * crcs.size());
    WriteLe32(tag.data() + at, static_cast<uint32_t>(crcs.size()));
    for (size_t i = 0; i < crcs.size(); ++i) {
        WriteLe32(tag.data() + at + 4 + 4 * i, crcs[i]);
    }
}

// Appends the tag box at the end of the file; on a failed write the file is cut back.
bool WriteTag(const MovieStream& movie, const std::vector<uint8_t>& tag) {
    std::FILE* f = movie.file;
    if (fseeko(f, 0, SEEK_END) != 0) {
        return false;
    }
    const off_t start = ftello(f);
    if (start < 0) {
        return false;
    }
    bool ok = std::fwrite(tag.data(), 1, 8, f) == 8;
    TagEncoder encoder;
    encoder.Reset();
    uint64_t text_length = 0;
    constexpr size_t kRun = 24;
    for (size_t i = 8; ok && i < tag.size(); i += kRun) {
        const size_t n = std::min(kRun, tag.size() - i);
        const std::string text = encoder.EncodeBytes(tag.data() + i, static_cast<long>(n));
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        text_length += text.size();
    }
    ok = ok && text_length + 8 <= std::numeric_limits<uint32_t>::max() &&
         WriteBe32At(f, static_cast<uint64_t>(start), static_cast<uint32_t>(text_length + 8)) &&
         fseeko(f, 0, SEEK_END) == 0 && std::fflush(f) == 0;
    if (!ok) {
        std::fflush(f);
        if (!movie.truncate(static_cast<uint64_t>(start))) {
            return false;
        }
    }
    return ok;
}

bool HeadValid(const uint8_t* head, size_t head_length) {
    return head != nullptr && head_length >= kHeadPathOffset &&
           head_length == kHeadFixedSize + (head[16] | static_cast<size_t>(head[17]) << 8);
}

}  // namespace

bool FinishMovieFile(const std::string& path, const uint8_t* head, size_t head_length,
                     int32_t& error_code, std::vector<std::string>* messages,
                     const FinishAbortCheck& aborted) {
    if (!HeadValid(head, head_length)) {
        error_code = kErrTagHead;
        return false;
    }
    if (aborted && aborted()) {
        error_code = kErrFinishAborted;
        return false;
    }
    File f(std::fopen(path.c_str(), "r+b"));
    if (!f) {
        error_code = kErrMovieOpen;
        return false;
    }
    const int fd = fileno(f.get());
    const MovieStream movie{f.get(), [fd](uint64_t length) {
                                return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
                            }};
    const bool tagged = FinishMovieStream(movie, head, head_length, error_code, messages, aborted);
    if (std::fclose(f.release()) != 0 && tagged) {
        error_code = kErrMovieIo;
        return false;
    }
    return tagged;
}

bool FinishMovieStream(const MovieStream& movie, const uint8_t* head, size_t head_length,
                       int32_t& error_code, std::vector<std::string>* messages,
                       const FinishAbortCheck& aborted) {
    std::FILE* f = movie.file;
    if (!HeadValid(head, head_length)) {
        error_code = kErrTagHead;
        return false;
    }
    const size_t n = head_length - kHeadFixedSize;
    const bool field_coded = head[HeadFieldCodingOffset(n)] == 1;

    MovieLayout m = WalkMovie(f, field_coded);
    if (messages != nullptr) {
        messages->insert(messages->end(), m.messages.begin(), m.messages.end());
    }
    if (m.error != 0) {
        error_code = m.error;
        return false;
    }
    std::string detail;
    const int32_t blocker = TagBlocker(m, head_length, detail);
    if (blocker != 0) {
        error_code = blocker;
        return false;
    }
    if (!CorrectTiming(f, m)) {
        error_code = kErrMovieIo;
        return false;
    }
    if (m.skip_seen) {
        error_code = kErrSkipBoxPresent;
        return false;
    }
    if (const int32_t missing = MissingTrack(m); missing != 0) {
        error_code = missing;
        return false;
    }

    std::vector<uint8_t> tag = {0, 0, 0, 0, 's', 'k', 'i', 'p'};
    tag.insert(tag.end(), head, head + head_length);
    std::vector<uint32_t> video_crcs, audio_crcs;
    switch (ComputeSampleCrcs(f, m, video_crcs, audio_crcs, aborted)) {
        case CrcsEnd::kDone:
            break;
        case CrcsEnd::kFailed:
            error_code = kErrMovieIo;
            return false;
        case CrcsEnd::kAborted:
            error_code = kErrFinishAborted;
            return false;
    }
    AppendCrcs(video_crcs, tag);
    AppendCrcs(audio_crcs, tag);
    const uint32_t tag_time = LocalSeconds2000(std::time(nullptr));
    const size_t counts = 8 + head_length;
    tag.resize(tag.size() + 8);
    WriteLe32(tag.data() + tag.size() - 8, tag_time);
    WriteLe32(tag.data() + tag.size() - 4,
              TagCrc32(tag.data() + counts, tag.size() - 4 - counts, tag_time ^ kSampleCrcPreset));
    if (aborted && aborted()) {
        error_code = kErrFinishAborted;
        return false;
    }
    if (!WriteTag(movie, tag)) {
        error_code = kErrMovieIo;
        return false;
    }
    return true;
}

const char* FinishErrorText(int32_t code) {
    switch (code) {
        case 0:
            return "tagged";
        case kErrSkipBoxPresent:
            return "the movie already has a \"skip\" box";
        case kErrMovieOpen:
            return "the movie cannot be opened for reading and writing";
        case kErrMovieMalformed:
            return "the movie's boxes or sample tables are out of their bounds";
        case kErrMovieUnsupported:
            return "the movie uses a box form that cannot be finished";
        case kErrTrackMissing:
            return "the movie lacks a video or audio track with samples and length";
        case kErrTooLarge:
            return "a sample or the tag is too large";
        case kErrMovieIo:
            return "reading or writing the movie failed";
        case kErrTagHead:
            return "the tag head is malformed";
        case kErrFinishAborted:
            return "finishing was stopped before the tag was written";
        default:
            return "unknown error";
    }
}

}  // namespace tarvel::mp4
