#include "records/conversion_batch.h"

#include <algorithm>

namespace tarvel::records {

bool ConversionBatch::Plan(const std::vector<bool>& checked,
                           const std::vector<int32_t>& slotCounts) {
    *this = ConversionBatch{};
    for (size_t i = 0; i < checked.size() && i < slotCounts.size(); ++i) {
        if (checked[i]) {
            ++SelectedCount;
            ConvTotalSlots += std::max<int32_t>(slotCounts[i], 0);
        }
    }
    return SelectedCount > 0;
}

int32_t ConversionBatch::Advance(const std::vector<bool>& checked,
                                 const std::vector<int32_t>& slotCounts) {
    const auto n = static_cast<int32_t>(std::min(checked.size(), slotCounts.size()));
    ConvCurSlots = 0;
    while (++ConvIndex < n) {
        if (checked[ConvIndex]) {
            ConvCurSlots = std::max<int32_t>(slotCounts[ConvIndex], 0);
            return ConvIndex;
        }
    }
    ConvIndex = n;
    return -1;
}

int32_t ConversionBatch::Progress(bool converting, int32_t convPercent) const {
    if (ConvTotalSlots <= 0) {
        return 0;
    }
    const int64_t done = ConvDoneSlots * 100 + (converting ? convPercent * ConvCurSlots : 0);
    return static_cast<int32_t>(std::clamp<int64_t>(done / ConvTotalSlots, 0, 100));
}

}  // namespace tarvel::records
