#pragma once
// Decodes single "qbox" video boxes (the configuration box, then key frames) with
// libavcodec's H.264 decoder, one thread, low delay. The decoder is made on the first
// decode and kept until Free.

#include <cstdint>
#include <vector>

#include "stream/preview_picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tarvel::stream {

inline constexpr char kDecoderNotFoundText[] = "H264 Decoder not found.";
inline constexpr char kContextNotAllocatedText[] = "Context not allocated.";

// The NAL units of a video box's payload, each behind a 00 00 00 01 start code, followed by
// zero padding that libavcodec reads past the end (not counted in the returned length).
// Empty for a box that is not video or has no NAL unit. A NAL length of 0, a negative one or
// one longer than the rest of the payload ends the units.
struct AnnexB {
    std::vector<uint8_t> bytes;  // start codes and NAL units, then padding
    size_t length = 0;           // without the padding
    bool hasSlice = false;       // a coded picture, not only parameter sets
};
AnnexB AnnexBFromBox(const uint8_t* box, uint32_t available);

class KeyFrameDecoder {
  public:
    enum class Result {
        NotVideo,   // nothing to decode: the box is not video or carries no NAL unit
        NoDecoder,  // libavcodec has no H.264 decoder
        NoContext,  // the decoder context could not be made or opened
        NoPicture,  // decoded without a picture (parameter sets)
        Failed,     // the decoder refused the data
        Picture,    // a picture came out; Frame() holds it
    };

    KeyFrameDecoder() = default;
    ~KeyFrameDecoder();
    KeyFrameDecoder(const KeyFrameDecoder&) = delete;
    KeyFrameDecoder& operator=(const KeyFrameDecoder&) = delete;

    // Decodes one box held in memory (`available` bytes from its header on).
    Result Decode(const uint8_t* box, uint32_t available);
    // Frees the frame and the context; the next Decode makes them again.
    void Free();
    bool Allocated() const { return context_ != nullptr; }
    // The last picture decoded since the decoder was made; width 0 when none.
    FramePlanes Frame() const;
    bool HasPicture() const { return hasPicture_; }

  private:
    Result Open();
    Result Receive();

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* received_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> parameterSets_;  // start codes and NAL units, no padding
    bool hasPicture_ = false;
};

}  // namespace tarvel::stream
