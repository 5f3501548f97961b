#pragma once
// The conversion worker: turns a stretch of one record into MP4 movies. It reads the
// record's boxes and hands each access unit and each sound frame to the muxer as a packet
// (no intermediate streams), then finishes each movie with the timing fixes and the
// integrity tag. A stretch whose streams pass the split threshold is cut into parts at key
// frames; the threshold counts the bytes that elementary streams of the part would hold
// (a 4-byte start code per NAL unit, a 7-byte ADTS header per sound frame).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/job.h"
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

// Where the streams of one output part go while its boxes are read.
class PartSink {
  public:
    // Discards a movie that was not finished.
    virtual ~PartSink() = default;
    // The NAL units of one box, each behind its 4-byte length; `config` for those of the
    // video configuration box. False when they cannot be written.
    virtual bool Video(const uint8_t* units, uint32_t length, bool config) = 0;
    // One AAC frame with the sampling rate and channel count in force for it.
    virtual bool Audio(const uint8_t* frame, uint32_t length, uint32_t rate, uint32_t channels) = 0;
    // Makes the movie `moviePath`; 0 or the muxer's non-zero code (then no movie is left).
    virtual int Finish(const std::string& moviePath) = 0;
};
// Makes the sink of a part whose movie goes into `outputDir`; nullptr when it cannot.
using PartSinkFactory = std::function<std::unique_ptr<PartSink>(const std::string& outputDir)>;

// The sink of the program: packets straight into libavformat's MP4 muxer, written to a
// temporary file in the output directory that Finish renames to the movie's name.
std::unique_ptr<PartSink> MakeMuxerSink(const std::string& outputDir);

// The request that converts the whole of `record` into `outputDir`, named by its start, as
// the batch conversion does.
ConvRequest WholeRecordRequest(const records::TRecord& record, const std::string& outputDir);

// The request that converts the stretch of `record` between two sectors (RangeEnd 0: to the
// record's end) into `outputDir`, under the next free "DATE_nnn" name there, as the
// preview's range conversion does.
ConvRequest RangeRequest(const records::TRecord& record, const std::string& outputDir,
                         int64_t rangeStart, int64_t rangeEnd);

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
    // Why the conversion failed, in the system's words where the code alone does not say.
    std::string FailureDetail() const;
    void SetFailureDetail(std::string detail);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> outputs_;
    std::vector<std::string> messages_;
    std::string failureDetail_;
};

// The whole conversion on the calling thread. Returns when it is done, has failed, or
// `terminated` was seen.
void RunConversion(records::AreaReader& area, const ConvRequest& request,
                   const std::atomic<bool>& terminated, ConvState& state,
                   const PartSinkFactory& sinks = {});
// The same for a job: its stop request terminates, and its progress is ConvPercent of 100.
void RunConversion(records::AreaReader& area, const ConvRequest& request, base::JobControl& control,
                   ConvState& state, const PartSinkFactory& sinks = {});

// The conversion job. It starts at once, at idle priority, and ends Done (the code of a
// movie left untagged, -60290, in `code`), Failed ("An error occured during conversion:
// CODE", the code in `code`) or Stopped on a stop request (no unfinished movie is left; the
// movies of parts finished before stay). The polled ConvDone, ConvFailed, ConvError and
// ConvPercent are read while it runs.
class TMovieConvTh {
  public:
    TMovieConvTh(std::unique_ptr<records::AreaReader> area, ConvRequest request,
                 PartSinkFactory sinks = {}, base::Job::EndHandler onEnd = {});

    bool ConvDone() const { return state_.ConvDone.load(); }
    bool ConvFailed() const { return state_.ConvFailed.load(); }
    int32_t ConvError() const { return state_.ConvError.load(); }
    int32_t ConvPercent() const { return state_.ConvPercent.load(); }
    const ConvState& State() const { return state_; }
    const ConvRequest& Request() const { return request_; }

    base::Job& Job() { return job_; }
    const base::Job& Job() const { return job_; }
    void RequestStop() { job_.RequestStop(); }

  private:
    base::Outcome Execute(base::JobControl& control);

    std::unique_ptr<records::AreaReader> area_;
    ConvRequest request_;
    PartSinkFactory sinks_;
    ConvState state_;
    base::Job job_;  // last: starts once everything above exists
};

// "An error occured during conversion: CODE", as the front ends show a failure.
std::string ConversionErrorText(int32_t code);

}  // namespace tarvel::stream
