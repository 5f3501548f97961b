#include "card/marking_plan.h"

#include <algorithm>

#include "card/card_state.h"
#include "media/texts.h"

namespace tarvel::card {
namespace {

// The smallest power of two that is at least x, but at least 2.
int64_t CeilPow2(int64_t x) {
    int64_t p = 2;
    while (p < x) {
        p <<= 1;
    }
    return p;
}

// The largest power of two that is at most x, but at least 1.
int64_t FloorPow2(int64_t x) {
    int64_t p = 1;
    while (p <= x / 2) {
        p <<= 1;
    }
    return p;
}

void Recompute(int64_t total, int32_t n, int64_t& fileSize, int64_t& lastFileSize) {
    fileSize = std::min(CeilPow2(total / (n - 1)) / 2, kMaxAreaFileSize);
    lastFileSize = FloorPow2(total - fileSize * (n - 1));
}

}  // namespace

bool PlanAreaFiles(int64_t total, int32_t& fileCount, int64_t& fileSize, int64_t& lastFileSize) {
    int32_t n = fileCount;
    if (n <= 1) {
        return false;
    }
    Recompute(total, n, fileSize, lastFileSize);
    while (lastFileSize > fileSize && n < kMaxAreaFiles) {
        ++n;
        Recompute(total, n, fileSize, lastFileSize);
    }
    for (;;) {
        if (lastFileSize >= kMinLastFileSize && lastFileSize <= fileSize) {
            fileCount = n;
            return true;
        }
        --n;
        if (n <= 1) {
            fileCount = 1;
            fileSize = 0;
            lastFileSize = FloorPow2(total);
            return false;
        }
        Recompute(total, n, fileSize, lastFileSize);
    }
}

MarkingPlan PlanForPosition(uint64_t volumeLength, int position) {
    auto planAt = [volumeLength](int p) {
        MarkingPlan plan;
        plan.Position = p;
        plan.FileCount = kPlanStartFileCount;
        const auto total = static_cast<int64_t>(volumeLength * static_cast<uint64_t>(p) / 100);
        plan.Valid = PlanAreaFiles(total, plan.FileCount, plan.FileSize, plan.LastFileSize);
        plan.AreaSize = plan.FileSize * (plan.FileCount - 1) + plan.LastFileSize;
        return plan;
    };
    position = std::clamp(position, 1, 100);
    for (int p = position; p <= 100; ++p) {
        MarkingPlan plan = planAt(p);
        if (plan.Valid) {
            return plan;
        }
    }
    for (int p = position - 1; p >= 1; --p) {
        MarkingPlan plan = planAt(p);
        if (plan.Valid) {
            return plan;
        }
    }
    MarkingPlan none = planAt(100);
    none.Valid = false;
    return none;
}

std::string PlanLabel(const MarkingPlan& plan) {
    return std::to_string(plan.Position) + "% = " + ByteSizeText(plan.AreaSize);
}

std::vector<std::string> MarkingFileNames(int32_t fileCount) {
    std::vector<std::string> names = {"hc00info.hcf", "hc01info.hcf"};
    for (int32_t i = 0; i < fileCount; ++i) {
        names.push_back(AreaFileName(i));
    }
    return names;
}

}  // namespace tarvel::card
