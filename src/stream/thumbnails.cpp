#include "stream/thumbnails.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "stream/preview_reader.h"

namespace tarvel::stream {

ThumbnailWorker::ThumbnailWorker(std::unique_ptr<records::AreaReader> area, uint32_t ringSlots,
                                 std::vector<records::TRecord> records, Sink sink)
    : area_(std::move(area)),
      ringSlots_(ringSlots),
      records_(std::move(records)),
      sink_(std::move(sink)),
      thread_([this] { Body(); }) {}

ThumbnailWorker::~ThumbnailWorker() {
    Terminate();
    thread_.join();
}

void ThumbnailWorker::Terminate() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void ThumbnailWorker::SetPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    wake_.notify_all();
}

void ThumbnailWorker::Body() {
    // Pictures are a nicety: they never take the processor from the windows.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    PreviewReader preview(std::move(area_), ringSlots_);
    for (size_t i = 0; i < records_.size(); ++i) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !paused_; });
            if (stop_) {
                break;
            }
        }
        std::optional<PreviewPicture> picture = FirstKeyFramePicture(preview, records_[i]);
        if (picture) {
            sink_(static_cast<int32_t>(i), std::move(*picture));
        }
    }
    preview.FreeDecoder();
    finished_ = true;
}

}  // namespace tarvel::stream
