#include "records/record.h"

#include <algorithm>
#include <cstdio>

namespace tarvel::records {

int32_t RecordSlotCount(const TRecord& record) {
    const int32_t n = card::RecordSlotCount(record.ess, record.bss_index, record.ess_index);
    if (record.ringSlots <= 0 || (n >= 1 && n <= record.ringSlots)) {
        return n;
    }
    int64_t d = int64_t{record.ess_index} - record.bss_index;
    if (d < 0) {
        d += record.ringSlots;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(d + 1, 1, record.ringSlots));
}

int32_t RecordDurationSeconds(const TRecord& record) {
    return card::RecordDurationSeconds(record.bss, record.ess, record.bss_index, record.ess_index);
}

std::string RecordDurationText(const TRecord& record) {
    return card::RecordDurationText(RecordDurationSeconds(record));
}

std::string RecordLine(const TRecord& record) {
    const uint32_t serial = record.bss.imei_sn();
    char prefix[32];
    if (serial == card::kUnset) {
        std::snprintf(prefix, sizeof prefix, "Record ");
    } else if (serial < 0x100000) {
        std::snprintf(prefix, sizeof prefix, "[%06u] ", serial);
    } else {
        std::snprintf(prefix, sizeof prefix, "[%08X] ", serial);
    }
    return prefix + card::RecordDateText(record.bss) + ", dur. " + RecordDurationText(record);
}

}  // namespace tarvel::records
