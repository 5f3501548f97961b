#pragma once
// The records list's thumbnails: a worker thread with its own area reader and decoder
// decodes the first key frame of each record in turn and hands the picture over. It can be
// paused (while a conversion reads the card) and is stopped by its destructor.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "records/area_reader.h"
#include "records/record.h"
#include "stream/preview_picture.h"

namespace tarvel::stream {

class ThumbnailWorker {
  public:
    // Called on the worker's thread; records without a picture are passed over.
    using Sink = std::function<void(int32_t index, PreviewPicture picture)>;

    ThumbnailWorker(std::unique_ptr<records::AreaReader> area, uint32_t ringSlots,
                    std::vector<records::TRecord> records, Sink sink);
    ~ThumbnailWorker();
    ThumbnailWorker(const ThumbnailWorker&) = delete;
    ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

    // Asks the worker to stop after the record it is decoding.
    void Terminate();
    // A paused worker finishes the record it is decoding and then waits.
    void SetPaused(bool paused);
    bool Finished() const { return finished_.load(); }

  private:
    void Body();

    std::unique_ptr<records::AreaReader> area_;
    uint32_t ringSlots_;
    std::vector<records::TRecord> records_;
    Sink sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool paused_ = false;
    bool stop_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace tarvel::stream
