#include "mp4/box_walk.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvel::mp4 {

namespace {

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

uint64_t Be64(const uint8_t* p) {
    return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4);
}

bool ReadAt(std::FILE* f, uint64_t pos, void* buf, size_t n) {
    if (pos > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    if (fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0) {
        return false;
    }
    return std::fread(buf, 1, n, f) == n;
}

constexpr int kMaxDepth = 32;

constexpr const char* kContainers[] = {"moov", "trak", "mdia", "minf", "dinf",
                                       "stbl", "udta", "meta", "ilst", "edts"};

bool IsContainer(const BoxHeader& h) {
    for (const char* c : kContainers) {
        if (std::memcmp(h.type.data(), c, 4) == 0) {
            return true;
        }
    }
    return false;
}

enum class Kind { kNone, kVideo, kAudio };

// Tables of the "trak" being walked, resolved into samples when the "trak" ends.
struct TrakBuild {
    Kind kind = Kind::kNone;
    bool has_stsz = false;
    uint32_t uniform_size = 0;
    uint32_t sample_count = 0;
    std::vector<uint32_t> sizes;
    bool has_stsc = false;
    std::vector<std::pair<uint32_t, uint32_t>> stsc;  // first chunk (1-based), samples
    bool has_chunks = false;
    bool chunks_64 = false;
    std::vector<uint64_t> chunks;
    uint32_t track_duration = 0;
    int64_t track_duration_pos = -1;
    int64_t edit_duration_pos = -1;
};

struct Mdhd {
    bool seen = false;
    uint32_t timescale = 0;
    uint32_t duration = 0;
    int64_t timescale_pos = -1;
};

class Walker {
  public:
    Walker(std::FILE* f, bool field_coded, MovieLayout& out)
        : f_(f), field_coded_(field_coded), out_(out) {}

    void Run() {
        if (fseeko(f_, 0, SEEK_END) != 0) {
            Fail(kErrMovieIo, "cannot find the end of the file");
            return;
        }
        const off_t len = ftello(f_);
        if (len < 0) {
            Fail(kErrMovieIo, "cannot find the end of the file");
            return;
        }
        out_.file_length = static_cast<uint64_t>(len);
        WalkRange(0, out_.file_length, "", 0);
        if (out_.error == 0 && out_.movie_timescale > 0) {
            out_.movie_seconds = static_cast<double>(out_.movie_duration) / out_.movie_timescale;
        }
    }

  private:
    void Fail(int32_t code, std::string detail) {
        if (out_.error == 0) {
            out_.error = code;
            out_.detail = std::move(detail);
        }
    }

    static std::string Name(const BoxHeader& h) { return std::string(h.type.data(), 4); }

    void WalkRange(uint64_t start, uint64_t end, const char* parent, int depth) {
        uint64_t p = start;
        while (p < end && out_.error == 0) {
            if (end - p < 8) {
                // Padding inside a container is tolerated; at the top a tag appended after
                // stray bytes could never be found again.
                if (depth == 0) {
                    Fail(kErrMovieMalformed, "stray bytes at the end of the file");
                }
                return;
            }
            if (fseeko(f_, static_cast<off_t>(p), SEEK_SET) != 0) {
                Fail(kErrMovieIo, "seek failed");
                return;
            }
            clearerr(f_);
            const BoxHeader h = ReadBoxHeader(f_);
            // The header lies inside the file: a short read is the device's failure, not
            // a malformed movie.
            if (h.size == 0 && std::ferror(f_) != 0) {
                Fail(kErrMovieIo, "read failed at " + std::to_string(p));
                return;
            }
            if (h.size == 0) {
                Fail(kErrMovieMalformed, "box header cut short at " + std::to_string(p));
                return;
            }
            if (h.size < h.header_size) {
                Fail(kErrMovieMalformed, "box size below its header at " + std::to_string(p));
                return;
            }
            if (h.size > end - p) {
                Fail(kErrMovieMalformed,
                     "box '" + Name(h) + "' overruns its parent at " + std::to_string(p));
                return;
            }
            out_.open_ended_box = out_.open_ended_box || h.to_end;
            if (depth == 0) {
                out_.last_box_offset = p;
                out_.last_box_size = h.size;
                out_.last_box_type = h.type;
            }
            if (IsContainer(h)) {
                Container(h, p, depth);
            } else {
                Leaf(h, p, parent);
            }
            p += h.size;
        }
    }

    void Container(const BoxHeader& h, uint64_t p, int depth) {
        if (h.header_size != 8) {
            Fail(kErrMovieUnsupported, "container '" + Name(h) + "' with a 64-bit size");
            return;
        }
        if (depth + 1 >= kMaxDepth) {
            Fail(kErrMovieUnsupported, "boxes nested too deeply");
            return;
        }
        uint64_t children = p + 8;
        if (h.Is("meta") && h.size >= 12) {
            // A "meta" full box carries version and flags (zero) before its children; the
            // older form starts with a child's size, which is never zero.
            uint8_t vf[4];
            if (!ReadAt(f_, p + 8, vf, 4)) {
                Fail(kErrMovieIo, "read failed");
                return;
            }
            if (Be32(vf) == 0) {
                children = p + 12;
            }
        }
        if (h.Is("trak")) {
            trak_ = TrakBuild{};
            in_trak_ = true;
            mdhd_ = Mdhd{};
            WalkRange(children, p + h.size, "trak", depth + 1);
            if (out_.error == 0) {
                FinishTrak();
            }
            in_trak_ = false;
            trak_ = TrakBuild{};
            return;
        }
        WalkRange(children, p + h.size, h.Is("mdia") ? "mdia" : "", depth + 1);
    }

    // Reads the version 0 time scale and duration of "mvhd" or "mdhd".
    bool ReadTimes(const BoxHeader& h, uint64_t p, uint32_t& timescale, uint32_t& duration) {
        uint8_t b[28];
        if (h.header_size != 8 || h.size < sizeof b) {
            Fail(kErrMovieMalformed, "'" + Name(h) + "' too short");
            return false;
        }
        if (!ReadAt(f_, p, b, sizeof b)) {
            Fail(kErrMovieIo, "read failed");
            return false;
        }
        if (b[8] != 0) {
            Fail(kErrMovieUnsupported, "'" + Name(h) + "' of version " + std::to_string(b[8]));
            return false;
        }
        timescale = Be32(b + 20);
        duration = Be32(b + 24);
        return true;
    }

    void Leaf(const BoxHeader& h, uint64_t p, const char* parent) {
        if (h.Is("skip")) {
            out_.skip_seen = true;
        } else if (h.Is("mvhd")) {
            if (ReadTimes(h, p, out_.movie_timescale, out_.movie_duration)) {
                out_.movie_duration_pos = static_cast<int64_t>(p + 24);
            }
        } else if (h.Is("mdhd")) {
            Mdhd m;
            if (!ReadTimes(h, p, m.timescale, m.duration)) {
                return;
            }
            if (m.timescale == 25 && field_coded_) {
                out_.field_coding_patches.push_back(static_cast<int64_t>(p + 23));
                m.timescale = 50;
            }
            m.seen = true;
            m.timescale_pos = static_cast<int64_t>(p + 20);
            mdhd_ = m;
        } else if (h.Is("tkhd")) {
            Tkhd(h, p);
        } else if (h.Is("elst")) {
            Elst(h, p);
        } else if (h.Is("hdlr") && std::strcmp(parent, "mdia") == 0) {
            Handler(h, p);
        } else if (h.Is("stsz")) {
            Stsz(h, p);
        } else if (h.Is("stsc")) {
            Stsc(h, p);
        } else if (h.Is("stco") || h.Is("co64")) {
            ChunkOffsets(h, p, h.Is("co64"));
        }
    }

    // A track's length in the movie's time scale, which follows the media's length.
    void Tkhd(const BoxHeader& h, uint64_t p) {
        uint8_t b[32];
        if (!in_trak_ || h.header_size != 8 || h.size < sizeof b) {
            return;
        }
        if (!ReadAt(f_, p, b, sizeof b)) {
            Fail(kErrMovieIo, "read failed");
            return;
        }
        if (b[8] == 0) {
            trak_.track_duration = Be32(b + 28);
            trak_.track_duration_pos = static_cast<int64_t>(p + 28);
        }
    }

    // The edit that plays the media: where there is exactly one (others being empty edits,
    // media time -1, that delay the start), its length follows the media's.
    void Elst(const BoxHeader& h, uint64_t p) {
        uint8_t b[16];
        if (!in_trak_ || h.header_size != 8 || h.size < sizeof b || !ReadAt(f_, p, b, 16) ||
            b[8] != 0) {
            return;
        }
        const uint64_t count = Be32(b + 12);
        std::vector<uint8_t> raw;
        if (count > 64 || !ReadTable(h, p, 16, count, 12, raw)) {
            return;
        }
        int64_t found = -1;
        for (uint64_t i = 0; i < count; ++i) {
            if (Be32(raw.data() + 12 * i + 4) != 0xFFFFFFFF) {
                if (found >= 0) {
                    return;
                }
                found = static_cast<int64_t>(p + 16 + 12 * i);
            }
        }
        trak_.edit_duration_pos = found;
    }

    void Handler(const BoxHeader& h, uint64_t p) {
        uint8_t b[20];
        if (h.header_size != 8 || h.size < sizeof b) {
            Fail(kErrMovieMalformed, "'hdlr' too short");
            return;
        }
        if (!ReadAt(f_, p, b, sizeof b)) {
            Fail(kErrMovieIo, "read failed");
            return;
        }
        if (!in_trak_) {
            return;
        }
        const bool video = std::memcmp(b + 16, "vide", 4) == 0;
        const bool audio = std::memcmp(b + 16, "soun", 4) == 0;
        if (!video && !audio) {
            trak_.kind = Kind::kNone;
            return;
        }
        TrackInfo& t = video ? out_.video : out_.audio;
        if (t.present) {
            Fail(kErrMovieUnsupported,
                 video ? "more than one video track" : "more than one audio track");
            return;
        }
        t.present = true;
        trak_.kind = video ? Kind::kVideo : Kind::kAudio;
        if (mdhd_.seen) {
            t.timescale = mdhd_.timescale;
            t.duration = mdhd_.duration;
            t.timescale_pos = mdhd_.timescale_pos;
            t.seconds = t.timescale > 0 ? static_cast<double>(t.duration) / t.timescale : 0.0;
        }
    }

    // True when the sample table box may be taken for a video or audio track.
    bool TableTrack(const char* name) {
        if (in_trak_ && trak_.kind != Kind::kNone) {
            return true;
        }
        out_.messages.push_back(std::string("!!! error: no hdlr before ") + name + "!");
        return false;
    }

    // Reads `count` entries of `entry_size` bytes that start at `first` inside the box.
    bool ReadTable(const BoxHeader& h, uint64_t p, uint64_t first, uint64_t count,
                   uint64_t entry_size, std::vector<uint8_t>& raw) {
        if (h.header_size != 8 || h.size < first || (h.size - first) / entry_size < count) {
            Fail(kErrMovieMalformed, "'" + Name(h) + "' table overruns its box");
            return false;
        }
        raw.resize(static_cast<size_t>(count * entry_size));
        if (!raw.empty() && !ReadAt(f_, p + first, raw.data(), raw.size())) {
            Fail(kErrMovieIo, "read failed");
            return false;
        }
        return true;
    }

    bool ReadCount(const BoxHeader& h, uint64_t p, uint64_t at, uint32_t& v) {
        uint8_t b[4];
        if (h.header_size != 8 || h.size < at + 4) {
            Fail(kErrMovieMalformed, "'" + Name(h) + "' too short");
            return false;
        }
        if (!ReadAt(f_, p + at, b, 4)) {
            Fail(kErrMovieIo, "read failed");
            return false;
        }
        v = Be32(b);
        return true;
    }

    void Stsz(const BoxHeader& h, uint64_t p) {
        if (!TableTrack("stsz")) {
            return;
        }
        if (trak_.has_stsz) {
            Fail(kErrMovieMalformed, "two 'stsz' in one track");
            return;
        }
        uint32_t uniform = 0;
        uint32_t count = 0;
        if (!ReadCount(h, p, 12, uniform) || !ReadCount(h, p, 16, count)) {
            return;
        }
        trak_.has_stsz = true;
        trak_.uniform_size = uniform;
        trak_.sample_count = count;
        if (uniform != 0) {
            return;
        }
        std::vector<uint8_t> raw;
        if (!ReadTable(h, p, 20, count, 4, raw)) {
            return;
        }
        trak_.sizes.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            trak_.sizes[i] = Be32(raw.data() + 4 * static_cast<size_t>(i));
        }
    }

    void Stsc(const BoxHeader& h, uint64_t p) {
        if (!in_trak_ || trak_.kind == Kind::kNone) {
            return;
        }
        if (trak_.has_stsc) {
            Fail(kErrMovieMalformed, "two 'stsc' in one track");
            return;
        }
        uint32_t count = 0;
        std::vector<uint8_t> raw;
        if (!ReadCount(h, p, 12, count) || !ReadTable(h, p, 16, count, 12, raw)) {
            return;
        }
        trak_.has_stsc = true;
        trak_.stsc.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = raw.data() + 12 * static_cast<size_t>(i);
            const uint32_t first = Be32(e);
            const uint32_t per_chunk = Be32(e + 4);
            const uint32_t previous = trak_.stsc.empty() ? 0 : trak_.stsc.back().first;
            if (first <= previous || (i == 0 && first != 1) || per_chunk == 0) {
                Fail(kErrMovieMalformed, "'stsc' entries out of order");
                return;
            }
            trak_.stsc.emplace_back(first, per_chunk);
        }
    }

    void ChunkOffsets(const BoxHeader& h, uint64_t p, bool wide) {
        const char* name = wide ? "co64" : "stco";
        if (!TableTrack(name)) {
            return;
        }
        if (trak_.has_chunks) {
            Fail(kErrMovieMalformed, "two chunk offset tables in one track");
            return;
        }
        uint32_t count = 0;
        std::vector<uint8_t> raw;
        const uint64_t entry = wide ? 8 : 4;
        if (!ReadCount(h, p, 12, count) || !ReadTable(h, p, 16, count, entry, raw)) {
            return;
        }
        trak_.has_chunks = true;
        trak_.chunks_64 = wide;
        trak_.chunks.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = raw.data() + entry * i;
            trak_.chunks[i] = wide ? Be64(e) : Be32(e);
        }
    }

    // Places every sample: chunk by chunk, each chunk holding as many samples as "stsc"
    // gives it (one when there is no "stsc"), one after the other from the chunk offset.
    void FinishTrak() {
        if (trak_.kind == Kind::kNone) {
            return;
        }
        const bool video = trak_.kind == Kind::kVideo;
        TrackInfo& t = video ? out_.video : out_.audio;
        t.track_duration = trak_.track_duration;
        t.track_duration_pos = trak_.track_duration_pos;
        t.edit_duration_pos = trak_.edit_duration_pos;
        if (!trak_.has_chunks) {
            return;
        }
        const uint64_t count = trak_.has_stsz ? trak_.sample_count : 0;
        uint64_t capacity = 0;
        size_t entry = 0;
        for (size_t c = 0; c < trak_.chunks.size(); ++c) {
            uint64_t per_chunk = 1;
            if (!trak_.stsc.empty()) {
                while (entry + 1 < trak_.stsc.size() && trak_.stsc[entry + 1].first <= c + 1) {
                    ++entry;
                }
                per_chunk = trak_.stsc[entry].second;
            }
            capacity += per_chunk;
            uint64_t offset = trak_.chunks[c];
            for (uint64_t k = 0; k < per_chunk && t.samples.size() < count; ++k) {
                const size_t i = t.samples.size();
                if (i >= kMaxTagSize / 4) {
                    Fail(kErrTooLarge, "too many samples for a tag");
                    return;
                }
                const uint32_t size = trak_.uniform_size != 0 ? trak_.uniform_size : trak_.sizes[i];
                if (offset > out_.file_length || size > out_.file_length - offset) {
                    Fail(kErrMovieMalformed, std::string(video ? "video" : "audio") + " sample " +
                                                 std::to_string(i) + " lies outside the file");
                    return;
                }
                t.samples.push_back({offset, size});
                offset += size;
            }
        }
        if (capacity != count) {
            out_.messages.push_back(std::string("!!! error: no stsz before ") +
                                    (trak_.chunks_64 ? "co64" : "stco") + "!");
        }
    }

    std::FILE* f_;
    bool field_coded_;
    MovieLayout& out_;
    bool in_trak_ = false;
    TrakBuild trak_;
    Mdhd mdhd_;
};

}  // namespace

BoxHeader ReadBoxHeader(std::FILE* f) {
    BoxHeader h;
    const off_t p = ftello(f);
    if (p < 0) {
        h.size = 0;
        return h;
    }
    uint8_t b[8];
    const size_t got = std::fread(b, 1, 8, f);
    if (got == 8) {
        h.size = Be32(b);
        std::memcpy(h.type.data(), b + 4, 4);
        if (h.size == 1) {
            uint8_t wide[8];
            h.size = std::fread(wide, 1, 8, f) == 8 ? Be64(wide) : 0;
            h.header_size = 16;
        } else if (h.size == 0) {
            if (fseeko(f, 0, SEEK_END) == 0) {
                const off_t len = ftello(f);
                h.size = len > p ? static_cast<uint64_t>(len - p) : 0;
                h.to_end = true;
            }
        }
    }
    fseeko(f, p, SEEK_SET);
    return h;
}

MovieLayout WalkMovie(std::FILE* f, bool field_coded) {
    MovieLayout layout;
    Walker(f, field_coded, layout).Run();
    return layout;
}

}  // namespace tarvel::mp4
