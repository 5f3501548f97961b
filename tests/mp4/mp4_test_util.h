/*
 * A test makes a TempDir, names files in it with operator/, has MakeMovie write a movie there
 * through ffmpeg via RunCommand, then reads it with ReadBytes, patches big-endian fields with
 * GetBe32 and PutBe32 or splices in boxes from Box and FullBox, and writes it back with
 * WriteBytes. Box takes an already built payload, so boxes nest by passing one Box result as
 * another's payload, and FullBox puts its version and flags ahead of the payload before handing it
 * to Box. The directory and all its files go when the TempDir is destroyed.
 */
#pragma once
// Helpers of the mp4 tests: temp dirs, files, ffmpeg-made movies and hand-made boxes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp4/tag_head.h"

namespace tarvel::mp4::test {

using Bytes = std::vector<uint8_t>;

class TempDir {
  public:
    TempDir() {
        // mkdtemp fills in the six X's in place, so the template must be a writable array, not a
        // string literal; if it fails, path_ is left empty.
        char tmpl[] = "/tmp/tarvel-mp4-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        path_ = d != nullptr ? d : "";
    }
    ~TempDir() {
        // The error_code overload of remove_all keeps the destructor from throwing when removal
        // fails.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that only one object ever removes the directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Joins with a single slash and no checks, so dir / "m.mp4" gives path_ + "/m.mp4".
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing file fails the stream and yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct RunResult {
    // Stays -1 when popen fails or the command ends other than by a normal exit.
    int status = -1;
    std::string out;
};

// Runs a shell command line, collecting its standard output.
inline RunResult RunCommand(const std::string& command) {
    RunResult r;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    const int w = ::pclose(p);
    // pclose returns a wait status; only a normal exit gives the command's own code.
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

// A short H.264 + AAC movie with video time scale 25, as the muxer stand-in writes them.
inline bool MakeMovie(const std::string& path, const std::string& extra = "",
                      const std::string& audio_seconds = "2", int frames = 50) {
    // The path is single-quoted so spaces in it reach ffmpeg intact, while extra goes in unquoted
    // so it can carry several options; with rate 25 and time scale 25, each frame lasts one tick.
    const std::string cmd =
        "ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i "
        "testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
        audio_seconds + " -frames:v " + std::to_string(frames) +
        " -c:v libx264 -preset ultrafast -c:a aac -video_track_timescale 25 " + extra + " '" +
        path + "'";
    return RunCommand(cmd).status == 0;
}

inline std::vector<uint8_t> HeadFor(const std::string& path, uint8_t field_coding = 0) {
    // Only the field-coding byte of ess is set; every other input keeps its TagHeadInput default.
    TagHeadInput in;
    in.ess[kEssFieldCodingByte] = field_coding;
    in.path = path;
    return BuildTagHead(in);
}

// Reads four bytes starting at at, high byte first, without bounds checks, so at + 3 must lie
// inside b; bytes 00 00 01 2C give 300.
inline uint32_t GetBe32(const Bytes& b, uint64_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

inline void PutBe32(Bytes& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // i = 0 shifts by 24, so the most significant byte lands first.
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

// Grows and copies by hand: GCC 12 at -O3 takes vector::insert of a range for a write
// past the end (a -Warray-bounds false positive).
inline void Append(Bytes& b, const Bytes& more) {
    const size_t at = b.size();
    // Resizes first, then copies; the copy is skipped for an empty range because its data() may be
    // null.
    b.resize(at + more.size());
    if (!more.empty()) {
        std::memcpy(b.data() + at, more.data(), more.size());
    }
}

inline Bytes Be32(uint32_t v) {
    Bytes b(4);
    PutBe32(b, 0, v);
    return b;
}

inline Bytes Box(const char* type, const Bytes& payload) {
    Bytes b(8);
    // The size counts the 8-byte header plus payload, so a 4-byte payload gives 12; type must
    // point at four characters.
    PutBe32(b, 0, static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(b.data() + 4, type, 4);
    Append(b, payload);
    return b;
}

inline Bytes FullBox(const char* type, uint8_t version, const Bytes& payload) {
    // Version byte, then three zero bytes for the 24-bit flags.
    Bytes p = {version, 0, 0, 0};
    Append(p, payload);
    return Box(type, p);
}

}  // namespace tarvel::mp4::test
