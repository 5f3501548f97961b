/*
 * Reads the integrity tag stored as the last box of a movie and checks it against the file.
 * ReadMovieTag and VerifyMovieTag both open the file, walk its boxes with WalkMovie and hand the
 * layout to ReadTagFrom, which reads the last box's text, decodes it to bytes and splits them with
 * ParseMovieTag. VerifyMovieTag then checks in a fixed order: first the head's own checksums, then
 * the final checksum over counts, sample checksums and tag time, and then each video sample and
 * each audio sample read back from the file. The first mismatch becomes the verdict's reason, so a
 * later check runs only when every earlier one passed.
 */
#include "mp4/tag_reader.h"

#include <sys/types.h>

#include <cstdio>
#include <memory>

#include "media/input_file.h"
#include "mp4/box_walk.h"
#include "mp4/tag_encoder.h"
#include "mp4/tag_head.h"

namespace tarvel::mp4 {

namespace {

// Lets File close the stream on every early return of the readers below.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Longest text a tag of at most kMaxTagSize bytes can become: twelve digits a byte.
constexpr uint64_t kMaxTagText = kMaxTagSize * kTagWeightCount;

// The tag is taken only from the file's last box, which must be of type skip; its payload after
// the 8 header bytes is the tag text. The box's place is stored in the tag only when decoding and
// parsing both succeed.
bool ReadTagFrom(std::FILE* f, const MovieLayout& m, MovieTag& tag, std::string& error) {
    if (m.file_length == 0 || std::string(m.last_box_type.data(), 4) != "skip") {
        error = "no integrity tag at the end of the file";
        return false;
    }
    const uint64_t text_length = m.last_box_size - 8;
    // Either test refuses the box: one catches a box smaller than its own header, whose
    // subtraction above wraps to a huge value, and the other bounds the string allocated below to
    // kMaxTagText bytes.
    if (m.last_box_size < 8 || text_length > kMaxTagText) {
        error = "the tag box has an impossible size";
        return false;
    }
    std::string text(static_cast<size_t>(text_length), '\0');
    if (fseeko(f, static_cast<off_t>(m.last_box_offset + 8), SEEK_SET) != 0 ||
        std::fread(text.data(), 1, text.size(), f) != text.size()) {
        error = "the tag cannot be read";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!DecodeTagText(text, bytes, error) || !ParseMovieTag(bytes, tag, error)) {
        return false;
    }
    tag.box_offset = m.last_box_offset;
    tag.box_size = m.last_box_size;
    return true;
}

// Returns an empty string when every head checksum matches, else the name of the first that
// differs. ParseMovieTag sized the head as kHeadFixedSize plus the path length, so n is that
// length. The path is followed by its checksum and 8 more bytes, then each sector block with its
// checksum, then the constants, and last the checksum of everything before it.
std::string CheckHead(const std::vector<uint8_t>& h) {
    const size_t n = h.size() - kHeadFixedSize;
    size_t at = kHeadPathOffset + n;
    if (TagCrc32(h.data() + kHeadPathOffset, n, kPathCrcPreset) != ReadLe32(h.data() + at)) {
        return "path checksum mismatch";
    }
    at += 12;
    for (const HeadSectorBlock& b : kHeadSectorBlocks) {
        if (TagCrc32(h.data() + at, b.length, kSectorCrcPreset) !=
            ReadLe32(h.data() + at + b.length)) {
            return std::string(b.name) + " checksum mismatch";
        }
        at += b.length + 4;
    }
    at += 4 * kHeadConstants.size();
    // The head checksum covers every byte before it and is seeded from the head's own first 32-bit
    // word XOR kHeadCrcXor.
    if (TagCrc32(h.data(), at, ReadLe32(h.data()) ^ kHeadCrcXor) != ReadLe32(h.data() + at)) {
        return "head checksum mismatch";
    }
    return {};
}

// A count that differs from the movie's fails before any sample is read; otherwise each sample is
// read at its offset and its checksum compared with the tag's entry of the same index.
std::string CheckSamples(std::FILE* f, const char* kind, const std::vector<SampleRef>& samples,
                         const std::vector<uint32_t>& crcs) {
    if (samples.size() != crcs.size()) {
        return std::string(kind) + " sample count mismatch (tag " + std::to_string(crcs.size()) +
               ", movie " + std::to_string(samples.size()) + ")";
    }
    // One buffer serves every sample; a sample larger than kMaxSampleSize is hashed in
    // buffer-sized reads, e.g. 2.5 buffers as two full reads and one half read.
    std::vector<uint8_t> buffer(kMaxSampleSize);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t crc = ~kSampleCrcPreset;
        uint64_t left = samples[i].size;
        bool ok = fseeko(f, static_cast<off_t>(samples[i].offset), SEEK_SET) == 0;
        while (ok && left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            ok = std::fread(buffer.data(), 1, n, f) == n;
            crc = TagCrc32Update(crc, buffer.data(), n);
            left -= n;
        }
        if (!ok) {
            return std::string(kind) + " sample " + std::to_string(i) + " cannot be read";
        }
        if (crc != crcs[i]) {
            return std::string(kind) + " sample " + std::to_string(i) + " checksum mismatch";
        }
    }
    return {};
}

}  // namespace

// The bytes hold the head, a 32-bit video count with that many checksums, a 32-bit audio count
// with its checksums, then the tag time and the final checksum, all little-endian. Each room test
// divides the bytes left by 4 instead of multiplying a count, so a huge count cannot overflow the
// comparison.
bool ParseMovieTag(const std::vector<uint8_t>& b, MovieTag& tag, std::string& error) {
    // Set first so every short-length return carries it; cleared on success.
    error = "the tag is shorter than its contents";
    if (b.size() < kHeadPathOffset) {
        return false;
    }
    // Fixed size plus the path length stored in bytes 16 and 17, low byte first.
    const uint64_t head_length = kHeadFixedSize + (b[16] | static_cast<uint64_t>(b[17]) << 8);
    uint64_t at = head_length;
    if (b.size() < at + 4) {
        return false;
    }
    const uint64_t video = ReadLe32(b.data() + at);
    at += 4;
    // Room for the video checksums plus the audio count.
    if ((b.size() - at) / 4 < video + 1) {
        return false;
    }
    const uint64_t audio_at = at + 4 * video;
    const uint64_t audio = ReadLe32(b.data() + audio_at);
    // Room for the audio checksums, the tag time and the final checksum.
    if ((b.size() - audio_at - 4) / 4 < audio + 2) {
        return false;
    }
    // Example: 2 video and 1 audio checksum need exactly 4 + 8 + 4 + 4 + 8 = 28 bytes after the
    // head; one byte more is refused.
    if (b.size() != audio_at + 4 + 4 * audio + 8) {
        error = "the tag is longer than its contents";
        return false;
    }
    tag.head.assign(b.begin(), b.begin() + static_cast<ptrdiff_t>(head_length));
    tag.video_crcs.resize(video);
    for (uint64_t i = 0; i < video; ++i) {
        tag.video_crcs[i] = ReadLe32(b.data() + at + 4 * i);
    }
    tag.audio_crcs.resize(audio);
    for (uint64_t i = 0; i < audio; ++i) {
        tag.audio_crcs[i] = ReadLe32(b.data() + audio_at + 4 + 4 * i);
    }
    tag.tag_time = ReadLe32(b.data() + b.size() - 8);
    tag.final_crc = ReadLe32(b.data() + b.size() - 4);
    error.clear();
    return true;
}

bool ReadMovieTag(const std::string& path, MovieTag& tag, std::string& error) {
    File f(media::OpenInputStream(path));
    if (!f) {
        error = "cannot open the file";
        return false;
    }
    const MovieLayout m = WalkMovie(f.get(), false);
    if (m.error != 0) {
        error = "the movie's boxes cannot be read: " + m.detail;
        return false;
    }
    return ReadTagFrom(f.get(), m, tag, error);
}

TagVerdict VerifyMovieTag(const std::string& path) {
    TagVerdict v;
    File f(media::OpenInputStream(path));
    if (!f) {
        v.reason = "cannot open the file";
        return v;
    }
    const MovieLayout m = WalkMovie(f.get(), false);
    if (m.error != 0) {
        v.reason = "the movie's boxes cannot be read: " + m.detail;
        return v;
    }
    MovieTag tag;
    if (!ReadTagFrom(f.get(), m, tag, v.reason)) {
        return v;
    }
    v.reason = CheckHead(tag.head);
    if (!v.reason.empty()) {
        return v;
    }
    // The final checksum covers the counts, the sample checksums and the tag time.
    std::vector<uint8_t> tail(4 + 4 * tag.video_crcs.size() + 4 + 4 * tag.audio_crcs.size() + 4);
    // The tail is rebuilt from the parsed values; the counts came from 32-bit fields, so the casts
    // give back the bytes that were read.
    uint8_t* p = tail.data();
    WriteLe32(p, static_cast<uint32_t>(tag.video_crcs.size()));
    p += 4;
    for (uint32_t c : tag.video_crcs) {
        WriteLe32(p, c);
        p += 4;
    }
    WriteLe32(p, static_cast<uint32_t>(tag.audio_crcs.size()));
    p += 4;
    for (uint32_t c : tag.audio_crcs) {
        WriteLe32(p, c);
        p += 4;
    }
    WriteLe32(p, tag.tag_time);
    // Seeded with the tag time XOR the sample preset.
    if (TagCrc32(tail.data(), tail.size(), tag.tag_time ^ kSampleCrcPreset) != tag.final_crc) {
        v.reason = "final checksum mismatch";
        return v;
    }
    // Audio samples are checked only when every video sample matched.
    v.reason = CheckSamples(f.get(), "video", m.video.samples, tag.video_crcs);
    if (v.reason.empty()) {
        v.reason = CheckSamples(f.get(), "audio", m.audio.samples, tag.audio_crcs);
    }
    v.ok = v.reason.empty();
    return v;
}

}  // namespace tarvel::mp4
