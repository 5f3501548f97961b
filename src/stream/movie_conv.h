#pragma once
// The conversion worker: turns a stretch of one record into MP4 movies. It extracts the
// H.264 and AAC elementary streams from the record's boxes into temporary files in the
// output directory, has the muxer write the movie, and finishes it with the timing fixes
// and the integrity tag. A stretch whose streams pass the split threshold is cut into
// parts at key frames.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/area_reader.h"
#include "records/record.h"
#include "stream/stream_reader.h"

namespace tarvel::stream {

inline constexpr int64_t kSplitThreshold = 0x3FF00000;  // 1023 MiB

// Error codes of the worker's own steps (the muxer's codes pass through unchanged).
enum ConvErrorCode : int32_t {
    kErrNoAreaFile = 8100,
    kErrNoKeyFrame = 1021,
    kErrRereadKeyFrame = 1056,
    kErrSecondStepBack = 1063,
    kErrWriteBox = 8734,
    kErrSlotConfigRead = 9834,
    kErrConfigLength = 2224,
};

struct ConvRequest {
    std::string OutputDir;   // ends with '/'
    std::string OutputName;  // base name without directory and extension
    records::TRecord record;
    int64_t RangeStart = 0;  // area sector where conversion starts
    int64_t RangeEnd = 0;    // area sector where it ends; 0: the end of the record
    bool SplitRequested = true;
    int64_t SplitThreshold = kSplitThreshold;  // smaller in tests
};

using MuxFunction = std::function<int(const char* video, const char* audio, const char* movie)>;

// The state a front end polls, and the results a front end may show afterwards.
struct ConvState {
    std::atomic<bool> ConvDone{false};
    std::atomic<bool> ConvFailed{false};
    std::atomic<int32_t> ConvError{0};
    std::atomic<int32_t> ConvPercent{0};

    std::vector<std::string> OutputFiles() const;
    std::vector<std::string> Messages() const;  // complaints of the finishing step
    void AddOutput(const std::string& path);
    void AddMessages(const std::vector<std::string>& messages);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> outputs_;
    std::vector<std::string> messages_;
};

// The whole conversion on the calling thread. Returns when it is done, has failed, or
// `terminated` was seen; it does not wait for a termination request.
void RunConversion(records::AreaReader& area, const ConvRequest& request,
                   const std::atomic<bool>& terminated, ConvState& state, const MuxFunction& mux);

// The worker thread: starts at once at idle priority and, once done or failed, waits for
// the termination request. The destructor requests termination and joins.
class TMovieConvTh {
  public:
    TMovieConvTh(std::unique_ptr<records::AreaReader> area, ConvRequest request,
                 MuxFunction mux = {});
    ~TMovieConvTh();
    TMovieConvTh(const TMovieConvTh&) = delete;
    TMovieConvTh& operator=(const TMovieConvTh&) = delete;

    void Terminate();
    const ConvState& State() const { return state_; }
    std::atomic<bool>& ConvDone = state_.ConvDone;
    std::atomic<bool>& ConvFailed = state_.ConvFailed;
    std::atomic<int32_t>& ConvError = state_.ConvError;
    std::atomic<int32_t>& ConvPercent = state_.ConvPercent;

  private:
    void Execute();

    std::unique_ptr<records::AreaReader> area_;
    ConvRequest request_;
    MuxFunction mux_;
    ConvState state_;
    std::atomic<bool> terminated_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// "An error occured during conversion: CODE", as the front ends show a failure.
std::string ConversionErrorText(int32_t code);

}  // namespace tarvel::stream
