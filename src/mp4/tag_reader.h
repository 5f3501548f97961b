#pragma once
// Reading a finished movie's integrity tag back and checking it against the file.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::mp4 {

// The decoded tag, everything after the box's 8 header bytes.
struct MovieTag {
    std::vector<uint8_t> head;
    std::vector<uint32_t> video_crcs;
    std::vector<uint32_t> audio_crcs;
    uint32_t tag_time = 0;
    uint32_t final_crc = 0;
    uint64_t box_offset = 0;  // where the tag box starts in the file
    uint64_t box_size = 0;
};

// Splits the decoded bytes into their parts; checks only that the lengths agree.
bool ParseMovieTag(const std::vector<uint8_t>& bytes, MovieTag& tag, std::string& error);

// Finds the tag box at the end of the movie, decodes and parses it.
bool ReadMovieTag(const std::string& path, MovieTag& tag, std::string& error);

struct TagVerdict {
    bool ok = false;
    std::string reason;  // the first mismatch, when not ok
};

// Recomputes every checksum of the tag (path, head blocks, head, final, every sample) from
// the tag and the file, and reports the first that differs.
TagVerdict VerifyMovieTag(const std::string& path);

}  // namespace tarvel::mp4
