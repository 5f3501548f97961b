#pragma once
// Encoded pictures and sound for the recorder simulator: a short stretch of real H.264
// (libx264 through libavcodec) and AAC, cut into "qbox" boxes once, so that long records
// can be written by repeating it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::recsim {

// Header bits of a "qbox" box.
inline constexpr uint16_t kStreamVideo = 2;
inline constexpr uint16_t kStreamAudio = 1;
inline constexpr uint32_t kSampleConfig = 0x01;
inline constexpr uint32_t kSampleKeyFrame = 0x04;
inline constexpr uint32_t kSampleMeta = 0x40;

struct MediaSpec {
    int width = 720;  // 720 x 576 (D1) or 352 x 288 (CIF)
    int height = 576;
    int fps = 25;
    int gopFrames = 25;  // a key frame every second
    int seconds = 2;     // length of the stretch that is repeated
    int sampleRate = 48000;
    int channels = 1;
};

struct Box {
    std::vector<uint8_t> bytes;  // header and payload, padded to a multiple of 4
    double endSeconds = 0;       // media time once this box has been played
    bool keyFrame = false;
    bool sound = false;
};

struct EncodedMedia {
    MediaSpec params;
    // The two configuration boxes that every slot's service sector carries at byte 128.
    std::vector<uint8_t> videoConfigBox;
    std::vector<uint8_t> audioConfigBox;
    // The stretch, video and audio interleaved in time order; it starts with a key frame.
    std::vector<Box> boxes;
    double seconds = 0;            // length of the stretch
    double soundFrameSeconds = 0;  // one AAC frame: 1024 samples
};

// Builds one box. `header32` selects the 32-byte header (payload length at 28..31)
// instead of the 24-byte one.
std::vector<uint8_t> MakeQBox(uint16_t streamType, uint32_t sampleFlags,
                              const std::vector<uint8_t>& payload, bool header32);

// Encodes the stretch. nullptr with *error set when an encoder is missing or fails.
std::shared_ptr<const EncodedMedia> EncodeMedia(const MediaSpec& params, std::string* error);

// The stretches for D1 and CIF, encoded once per process.
std::shared_ptr<const EncodedMedia> SharedMedia(int width, int height);

}  // namespace tarvel::recsim
