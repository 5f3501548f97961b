#pragma once
// The records list's thumbnails: a job with its own area reader and decoder finds and
// decodes the first key frame of each record in turn and hands the picture over. It gives
// way to everything else (idle priority), can be paused (while a conversion reads the card),
// and ends on a stop request within one sector read, wherever its search is.

#include <functional>
#include <memory>
#include <vector>

#include "base/job.h"
#include "records/area_reader.h"
#include "records/record.h"
#include "stream/preview_picture.h"

namespace tarvel::stream {

class ThumbnailsTh {
  public:
    // Called on the job's thread; records without a picture are passed over.
    using Sink = std::function<void(int32_t index, PreviewPicture picture)>;

    ThumbnailsTh(std::unique_ptr<records::AreaReader> area, uint32_t ringSlots,
                 std::vector<records::TRecord> records, Sink sink,
                 base::Job::EndHandler onEnd = {});

    base::Job& Job() { return job_; }
    const base::Job& Job() const { return job_; }
    void RequestStop() { job_.RequestStop(); }
    // A paused job finishes the record it is decoding and then waits.
    void SetPaused(bool paused) { job_.SetPaused(paused); }

  private:
    base::Outcome Body(base::JobControl& control);

    std::unique_ptr<records::AreaReader> area_;
    uint32_t ringSlots_;
    std::vector<records::TRecord> records_;
    Sink sink_;
    base::Job job_;  // last: starts once everything above exists
};

}  // namespace tarvel::stream
