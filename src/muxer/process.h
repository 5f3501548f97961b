#pragma once
// Muxes two elementary streams into one MP4 movie: raw H.264 with start codes at 25 frames
// per second, and AAC with ADTS headers. The packets are copied as they are (no
// re-encoding); the video track's time scale is 25. The conversion itself hands its packets
// to MovieMuxer and makes no elementary streams; this muxer is how movies were made before,
// kept as the reference the tests compare the packet path against.

namespace tarvel::muxer {

// Result codes of `process` besides 0 (success).
enum ProcessError : int {
    kProcessVideoUnreadable = 7101,  // the H.264 stream cannot be opened or parsed
    kProcessAudioUnreadable = 7102,  // the AAC stream exists but cannot be parsed
    kProcessCannotCreate = 7103,     // the movie file cannot be created
    kProcessWriteFailed = 7104,      // writing the movie failed (the partial file is removed)
    kProcessNoVideo = 7105,          // the H.264 stream holds no frame
};

// Writes `moviePath` from `videoPath` and `audioPath`. An empty audio stream gives a
// movie with the video track only. The input files are left in place.
int process(const char* videoPath, const char* audioPath, const char* moviePath);

}  // namespace tarvel::muxer
