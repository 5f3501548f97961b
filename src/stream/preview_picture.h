#pragma once
// The preview's pictures: a decoded YUV 4:2:0 frame turned into a 360 × 288 picture of
// 32-bit pixels (0x00RRGGBB) with integer arithmetic in 10-bit fixed point, and the blank
// picture shown while nothing could be decoded.

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvel::stream {

inline constexpr int kPreviewWidth = 360;
inline constexpr int kPreviewHeight = 288;
inline constexpr uint32_t kBlankPixel = 0x101180;

// The planes of a decoded 4:2:0 frame, as the decoder holds them.
struct FramePlanes {
    int width = 0;
    int height = 0;
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
    int lineSize[3] = {0, 0, 0};
};

struct PreviewPicture {
    std::vector<uint32_t> pixels;  // kPreviewWidth × kPreviewHeight, line after line
    uint32_t At(int column, int line) const { return pixels[line * kPreviewWidth + column]; }
};

PreviewPicture BlankPicture();

// How the frame is sampled: 1 (every second pixel of every second line) for a 720-wide D1
// frame, 0 (one to one) for a 352-wide CIF frame, nothing for any other width. The width
// decides, not the line size: a decoder's line sizes follow its own alignment.
std::optional<int> PreviewScaleStep(int width);

// One pixel of the conversion: Y, Cb, Cr to 0x00RRGGBB.
uint32_t YuvPixel(int y, int cb, int cr);

// The frame as the preview shows it; nothing for a frame of an unexpected width. Samples
// beyond the frame (the last 8 columns of a CIF frame) repeat its last column or line.
std::optional<PreviewPicture> ConvertFrame(const FramePlanes& frame);

// The luma samples the analysis view works on, kPreviewWidth × kPreviewHeight: every
// second sample of every second line of a D1 frame, one to one otherwise, with samples
// beyond the frame repeating its last column or line. Empty without a luma plane.
std::vector<uint8_t> PreviewLuma(const FramePlanes& frame);

}  // namespace tarvel::stream
