#include "stream/thumbnails.h"

#include "stream/preview_decoder.h"

namespace tarvel::stream {

ThumbnailsTh::ThumbnailsTh(std::unique_ptr<records::AreaReader> area, uint32_t ringSlots,
                           std::vector<records::TRecord> records, Sink sink,
                           base::Job::EndHandler onEnd)
    : area_(std::move(area)),
      ringSlots_(ringSlots),
      records_(std::move(records)),
      sink_(std::move(sink)),
      job_(
          "Thumbnails", [this](base::JobControl& control) { return Body(control); },
          std::move(onEnd), base::JobPriority::Idle) {}

base::Outcome ThumbnailsTh::Body(base::JobControl& control) {
    PreviewDecoder decoder;
    const auto count = static_cast<int64_t>(records_.size());
    for (int64_t i = 0; i < count; ++i) {
        if (!control.WaitWhilePaused()) {
            return base::Outcome::Stop();
        }
        control.SetProgress(i, count);
        std::optional<PreviewPicture> picture = FirstKeyFramePicture(
            *area_, records_[static_cast<size_t>(i)], ringSlots_, decoder, &control.StopFlag());
        if (control.StopRequested()) {
            return base::Outcome::Stop();
        }
        if (picture) {
            sink_(static_cast<int32_t>(i), std::move(*picture));
        }
    }
    control.SetProgress(count, count);
    return base::Outcome::Success();
}

}  // namespace tarvel::stream
