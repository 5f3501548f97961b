#pragma once
// The batch conversion's bookkeeping: which ticked record comes next, and the combined
// progress over all ticked records, weighted by their slot counts.

#include <cstdint>
#include <vector>

namespace tarvel::records {

class ConversionBatch {
  public:
    // Counts the ticked lines and their slots; `slotCounts[i]` is RecordSlotCount of line i.
    // False when nothing is ticked.
    bool Plan(const std::vector<bool>& checked, const std::vector<int32_t>& slotCounts);

    // The line after ConvIndex that is ticked, made the current one (ConvIndex,
    // ConvCurSlots); −1 at the end of the list.
    int32_t Advance(const std::vector<bool>& checked, const std::vector<int32_t>& slotCounts);
    // The current record has been converted.
    void RecordDone() { ConvDoneSlots += ConvCurSlots; }

    // 0..100: finished records count whole, the running one by its worker's percentage.
    int32_t Progress(bool converting, int32_t convPercent) const;

    int32_t SelectedCount = 0;
    int32_t ConvIndex = -1;
    int64_t ConvTotalSlots = 0;
    int64_t ConvDoneSlots = 0;
    int64_t ConvCurSlots = 0;
};

}  // namespace tarvel::records
