#pragma once
// Writes one MP4 movie from packets handed over as the record is read: H.264 access units
// whose NAL units carry 4-byte lengths (as the record's boxes hold them) at 25 frames per
// second, and raw AAC frames of 1024 samples. Nothing is parsed for start codes and no
// intermediate stream is written; the video track's time scale is 25.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace tarvel::muxer {

class BackgroundWriter;

// Result codes besides 0 (success); the same numbers the elementary-stream muxer gives.
enum MuxError : int {
    kMuxBadVideo = 7101,      // no parameter sets, or the first picture cannot be decoded
    kMuxCannotCreate = 7103,  // the movie file cannot be created
    kMuxWriteFailed = 7104,   // writing the movie failed
    kMuxNoVideo = 7105,       // the part holds no picture
};

class MovieMuxer {
  public:
    // The movie is written to `path`, which is created (or truncated) when the first packets
    // make its tracks known.
    explicit MovieMuxer(std::string path);
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    // NAL units of the video configuration, each behind its 4-byte length: sequence and
    // picture parameter sets go into the sample description; all of them also lead the
    // first picture, as they would in a stream that carries them in band.
    void SetVideoConfig(const uint8_t* units, uint32_t length);
    // One access unit (length-prefixed NAL units); key when it holds an IDR picture.
    int WriteVideo(const uint8_t* units, uint32_t length);
    // One raw AAC-LC frame with its sampling frequency index and channel configuration
    // (as an ADTS header would give them); the track takes those of its first frame.
    int WriteAudio(const uint8_t* frame, uint32_t length, int frequencyIndex, int channelConfig);
    // Writes what is pending and the sample tables; 0 or a MuxError. The file is closed.
    int Finish();

    int64_t VideoFrames() const { return videoFrames_; }

  private:
    bool OpenFile();
    bool CloseFile();
    int StartWhenKnown(bool atEnd);
    int Start(bool withAudio);
    int SendOrHold(AVPacket* packet);
    int SendToTrack(AVPacket* packet);
    int Send(AVPacket* packet, int streamIndex, int64_t frame);

    std::string path_;
    std::vector<uint8_t> configUnits_;  // all configuration NAL units, length-prefixed
    std::vector<uint8_t> avcc_;
    bool configLed_ = false;  // the configuration has been put before the first picture
    AVFormatContext* out_ = nullptr;
    std::unique_ptr<BackgroundWriter> writer_;
    AVIOContext* io_ = nullptr;
    bool started_ = false;
    bool failed_ = false;  // a write failed
    int startError_ = 0;   // why the movie could not be started
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    int audioRate_ = 0;
    int audioChannels_ = 0;
    uint8_t audioConfig_[2] = {};
    int64_t videoFrames_ = 0;
    int64_t audioFrames_ = 0;
    // Pictures held back until the first sound frame shows whether the movie has sound.
    std::vector<AVPacket*> pending_;
};

}  // namespace tarvel::muxer
