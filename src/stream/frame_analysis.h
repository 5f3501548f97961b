#pragma once
// The preview's frame analysis view: the luma samples are classed dark / middle / bright
// against their mean, smoothed, and every dark seed enclosed by bright cells is traced
// round its bright border and, when the trace closes, marked with an X. Every walk and
// every trace is bounded, so no picture can hold the caller.

#include <cstdint>
#include <vector>

#include "stream/preview_picture.h"

namespace tarvel::stream {

struct FrameAnalysis {
    std::vector<int32_t> cells;  // kPreviewWidth × kPreviewHeight, values −1..2
    int32_t mean = 0;
    int32_t deviation = 0;
    int seedsTested = 0;     // dark seeds whose enclosure was tested
    int tracesClosed = 0;    // traces that came back round their seed
    int tracesCutShort = 0;  // traces given up at the step bound
    int64_t traceSteps = 0;  // steps of all traces together
};

// A trace that has not come back after this many steps is given up, and no more traces are
// started once all traces together have taken kMaxAnalysisSteps.
inline constexpr int kMaxTraceSteps = 4 * kPreviewWidth * kPreviewHeight;
inline constexpr int kMaxAnalysisSteps = 32 * kPreviewWidth * kPreviewHeight;

// `luma` holds kPreviewWidth × kPreviewHeight samples (PreviewLuma).
FrameAnalysis AnalyseFrame(const std::vector<uint8_t>& luma);

// The analysis as a picture: grey (cell + 1) × 68 + 24 in all three channels.
PreviewPicture AnalysisPicture(const FrameAnalysis& analysis);

}  // namespace tarvel::stream
