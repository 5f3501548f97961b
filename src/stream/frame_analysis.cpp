#include "stream/frame_analysis.h"

#include <cstdlib>

namespace tarvel::stream {

namespace {

constexpr int W = kPreviewWidth;
constexpr int H = kPreviewHeight;

constexpr int kWeights[7][7] = {
    {0, 0, 1, 1, 1, 0, 0}, {0, 1, 1, 2, 1, 1, 0}, {1, 1, 2, 5, 2, 1, 1}, {1, 2, 5, 4, 5, 2, 1},
    {1, 1, 2, 5, 2, 1, 1}, {0, 1, 1, 2, 1, 1, 0}, {0, 0, 1, 1, 1, 0, 0},
};

// The eight directions in clockwise order, lines growing downwards: right, down-right,
// down, down-left, left, up-left, up, up-right.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

class Plane {
  public:
    explicit Plane(std::vector<int32_t>& cells) : cells_(cells) {}
    int32_t& At(int x, int y) { return cells_[y * W + x]; }
    static bool Inside(int x, int y) { return x >= 6 && x <= W - 7 && y >= 6 && y <= H - 7; }

    // Walking from the seed in one direction, a 1 comes before a 2 inside the bounds.
    bool BrightBefore(int x, int y, int dx, int dy) {
        for (;;) {
            x += dx;
            y += dy;
            if (!Inside(x, y)) {
                return false;
            }
            if (At(x, y) == 1) {
                return true;
            }
            if (At(x, y) == 2) {
                return false;
            }
        }
    }

    enum class Trace { Closed, Failed, CutShort };

    Trace TraceAround(int c, int r, int64_t* steps) {
        int x = c;
        int y = r;
        while (Inside(x, y - 1) && At(x, y - 1) != 1) {
            --y;
        }
        if (!Inside(x, y - 1)) {
            return Trace::Failed;
        }
        const int x0 = x;
        const int y0 = y;
        int dir = 7;  // (1, −1)
        int count = 0;
        bool passedBelow = false;
        for (int step = 0; step < kMaxTraceSteps; ++step, ++*steps) {
            const int nx = x + kDx[dir];
            const int ny = y + kDy[dir];
            if (!Inside(nx, ny)) {
                return Trace::Failed;
            }
            const bool diagonal = kDx[dir] != 0 && kDy[dir] != 0;
            if (At(nx, ny) == 1) {
                dir = (dir + 1) % 8;
                if (++count >= 8) {
                    return Trace::Failed;
                }
                continue;
            }
            if (diagonal && At(nx, y) == 1 && At(x, ny) == 1) {
                dir = (dir + 2) % 8;
                count += 2;
                if (count >= 8) {
                    return Trace::Failed;
                }
                continue;
            }
            count = 0;
            x = nx;
            y = ny;
            if (x == x0 && y > y0) {
                passedBelow = true;
            }
            dir = (dir + 7) % 8;
            At(x, y) = 2;
            if (x == x0 && y == y0) {
                return passedBelow ? Trace::Closed : Trace::Failed;
            }
        }
        return Trace::CutShort;
    }

  private:
    std::vector<int32_t>& cells_;
};

}  // namespace

FrameAnalysis AnalyseFrame(const std::vector<uint8_t>& luma) {
    FrameAnalysis a;
    a.cells.assign(W * H, -1);
    if (luma.size() != static_cast<size_t>(W * H)) {
        return a;
    }
    int64_t sum = 0;
    for (uint8_t y : luma) {
        sum += y;
    }
    a.mean = static_cast<int32_t>(sum / (W * H));
    int64_t deviation = 0;
    for (uint8_t y : luma) {
        deviation += std::abs(a.mean - y);
    }
    a.deviation = static_cast<int32_t>(deviation / (W * H));

    std::vector<int32_t> p(W * H, -1);
    for (int y = 3; y <= H - 4; ++y) {
        for (int x = 0; x < W; ++x) {
            const int v = luma[y * W + x];
            p[y * W + x] = v < a.mean ? -1 : v >= a.mean + (a.deviation >> 1) ? 1 : 0;
        }
    }
    std::vector<int32_t> q(W * H, -1);
    for (int y = 3; y <= H - 4; ++y) {
        for (int x = 0; x < W; ++x) {
            int32_t s = 0;
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) {
                    const int xx = (x + dx + W) % W;
                    s += kWeights[dy + 3][dx + 3] * p[(y + dy) * W + xx];
                }
            }
            q[y * W + x] = s >> 6;
        }
    }
    a.cells = q;

    Plane plane(a.cells);
    for (int r = 10; r < H - 10; r += 4) {
        for (int c = 10; c < W - 10; c += 4) {
            if (plane.At(c, r) != -1 || a.traceSteps >= kMaxAnalysisSteps) {
                continue;
            }
            plane.At(c, r) = 2;
            ++a.seedsTested;
            if (!plane.BrightBefore(c, r, -1, 0) || !plane.BrightBefore(c, r, 0, -1) ||
                !plane.BrightBefore(c, r, 1, 0) || !plane.BrightBefore(c, r, 0, 1)) {
                continue;
            }
            const Plane::Trace t = plane.TraceAround(c, r, &a.traceSteps);
            if (t == Plane::Trace::CutShort) {
                ++a.tracesCutShort;
            }
            if (t != Plane::Trace::Closed) {
                continue;
            }
            ++a.tracesClosed;
            for (int d = 1; d <= 2; ++d) {
                plane.At(c - d, r - d) = 2;
                plane.At(c + d, r - d) = 2;
                plane.At(c - d, r + d) = 2;
                plane.At(c + d, r + d) = 2;
            }
        }
    }
    return a;
}

PreviewPicture AnalysisPicture(const FrameAnalysis& analysis) {
    PreviewPicture picture;
    picture.pixels.resize(W * H);
    for (size_t i = 0; i < picture.pixels.size() && i < analysis.cells.size(); ++i) {
        const auto grey = static_cast<uint32_t>((analysis.cells[i] + 1) * 68 + 24);
        picture.pixels[i] = grey << 16 | grey << 8 | grey;
    }
    return picture;
}

}  // namespace tarvel::stream
