#pragma once
// Reading a movie's box structure: box headers, the timing fields that the finishing step
// corrects, and where each video and audio sample lies in the file.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvel::mp4 {

struct BoxHeader {
    uint64_t size = 0;  // whole box, header included; 0 at end of data
    std::array<char, 4> type{};
    uint32_t header_size = 8;  // 16 when the size came from the 64-bit field
    bool to_end = false;       // the size field was 0: the box runs to the end of the file

    bool Is(const char (&t)[5]) const {
        return type[0] == t[0] && type[1] == t[1] && type[2] == t[2] && type[3] == t[3];
    }
};

// Reads the box header at the current position and seeks back to it. A size field of 0 is
// taken to mean "to the end of the file".
BoxHeader ReadBoxHeader(std::FILE* f);

// Error codes of the finishing step and the walk (0 = fine).
inline constexpr int32_t kErrSkipBoxPresent = -60290;    // the movie already has a "skip" box
inline constexpr int32_t kErrMovieOpen = -60291;         // the file cannot be opened
inline constexpr int32_t kErrMovieMalformed = -60292;    // boxes or tables out of their bounds
inline constexpr int32_t kErrMovieUnsupported = -60293;  // 64-bit times, several tracks of a
                                                         // kind, 64-bit container sizes
inline constexpr int32_t kErrTrackMissing = -60294;      // no video or audio samples or length
inline constexpr int32_t kErrTooLarge = -60295;          // sample above 1 MiB or tag above 16 MiB
inline constexpr int32_t kErrMovieIo = -60296;           // a read or write failed
inline constexpr int32_t kErrTagHead = -60297;           // the tag head is shorter than it says
inline constexpr int32_t kErrFinishAborted = -60298;     // the caller asked the finishing to stop

inline constexpr uint64_t kMaxSampleSize = 1u << 20;
inline constexpr uint64_t kMaxTagSize = 16u << 20;

struct SampleRef {
    uint64_t offset = 0;
    uint32_t size = 0;
};

struct TrackInfo {
    bool present = false;  // a "vide" or "soun" handler was found for it
    uint32_t timescale = 0;
    uint32_t duration = 0;
    int64_t timescale_pos = -1;  // file position of the "mdhd" time scale field
    double seconds = 0;
    // The track's length in the movie's time scale ("tkhd", version 0) and the length of the
    // edit that plays its media (the edit list's only such edit, version 0): -1 when absent.
    uint32_t track_duration = 0;
    int64_t track_duration_pos = -1;
    int64_t edit_duration_pos = -1;
    std::vector<SampleRef> samples;  // in sample order, where the tables place them
};

struct MovieLayout {
    int32_t error = 0;                  // one of the codes above; the rest is incomplete when set
    std::string detail;                 // what the error is about, for people
    std::vector<std::string> messages;  // table order complaints, shown to the user

    uint32_t movie_timescale = 0;
    uint32_t movie_duration = 0;
    int64_t movie_duration_pos = -1;
    double movie_seconds = 0;
    TrackInfo video;
    TrackInfo audio;
    bool skip_seen = false;
    // Positions of the "mdhd" time scale byte that turns 25 into 50 (field-coded movies).
    std::vector<int64_t> field_coding_patches;
    // The last top-level box; the integrity tag, when there is one.
    uint64_t last_box_offset = 0;
    uint64_t last_box_size = 0;
    std::array<char, 4> last_box_type{};
    // A box whose size field is 0 ends at the end of the file: a tag appended after it
    // would fall inside it.
    bool open_ended_box = false;
    uint64_t file_length = 0;
};

// Walks the whole file read-only. With field_coded, every "mdhd" time scale of 25 is listed
// for patching and read as 50. Sample positions follow "stsz", "stsc" and "stco"/"co64".
MovieLayout WalkMovie(std::FILE* f, bool field_coded);

}  // namespace tarvel::mp4
