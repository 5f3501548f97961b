#include "stream/preview_picture.h"

#include <algorithm>

namespace tarvel::stream {

namespace {

uint8_t Clamp255(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// A sample of a plane of `width` × `height`, the coordinates held inside it.
uint8_t Sample(const uint8_t* plane, int lineSize, int width, int height, int line, int column) {
    line = std::min(line, height - 1);
    column = std::min(column, width - 1);
    return plane[static_cast<std::ptrdiff_t>(line) * lineSize + column];
}

bool UsablePlanes(const FramePlanes& f) {
    return f.width > 0 && f.height > 0 && f.plane[0] && f.plane[1] && f.plane[2] &&
           f.lineSize[0] >= f.width && f.lineSize[1] >= (f.width + 1) / 2 &&
           f.lineSize[2] >= (f.width + 1) / 2;
}

}  // namespace

PreviewPicture BlankPicture() {
    return PreviewPicture{std::vector<uint32_t>(kPreviewWidth * kPreviewHeight, kBlankPixel)};
}

std::optional<int> PreviewScaleStep(int width) {
    if (width == 720) {
        return 1;
    }
    if (width == 352) {
        return 0;
    }
    return std::nullopt;
}

uint32_t YuvPixel(int y, int cb, int cr) {
    const int u = cb - 128;
    const int v = cr - 128;
    const int r = ((y << 10) + 1436 * v + 512) >> 10;
    const int g = ((y << 10) - 352 * u - 731 * v + 512) >> 10;
    const int b = ((y << 10) + 1815 * u + 512) >> 10;
    return static_cast<uint32_t>(Clamp255(r)) << 16 | static_cast<uint32_t>(Clamp255(g)) << 8 |
           Clamp255(b);
}

std::optional<PreviewPicture> ConvertFrame(const FramePlanes& f) {
    const std::optional<int> step = PreviewScaleStep(f.width);
    if (!step || !UsablePlanes(f)) {
        return std::nullopt;
    }
    const int s = *step;
    const int chromaWidth = (f.width + 1) / 2;
    const int chromaHeight = (f.height + 1) / 2;
    PreviewPicture picture;
    picture.pixels.resize(kPreviewWidth * kPreviewHeight);
    for (int i = 0; i < kPreviewHeight; ++i) {
        for (int j = 0; j < kPreviewWidth; ++j) {
            const int line = i << s;
            const int column = j << s;
            const int y = Sample(f.plane[0], f.lineSize[0], f.width, f.height, line, column);
            const int cb = Sample(f.plane[1], f.lineSize[1], chromaWidth, chromaHeight, line >> 1,
                                  column >> 1);
            const int cr = Sample(f.plane[2], f.lineSize[2], chromaWidth, chromaHeight, line >> 1,
                                  column >> 1);
            picture.pixels[i * kPreviewWidth + j] = YuvPixel(y, cb, cr);
        }
    }
    return picture;
}

std::vector<uint8_t> PreviewLuma(const FramePlanes& f) {
    if (f.width <= 0 || f.height <= 0 || !f.plane[0] || f.lineSize[0] < f.width) {
        return {};
    }
    const int s = f.width == 720 ? 1 : 0;
    std::vector<uint8_t> luma(kPreviewWidth * kPreviewHeight);
    for (int i = 0; i < kPreviewHeight; ++i) {
        for (int j = 0; j < kPreviewWidth; ++j) {
            luma[i * kPreviewWidth + j] =
                Sample(f.plane[0], f.lineSize[0], f.width, f.height, i << s, j << s);
        }
    }
    return luma;
}

}  // namespace tarvel::stream
