#include "records/record.h"

#include <cstdio>

namespace tarvel::records {

int32_t RecordSlotCount(const TRecord& record) {
    return card::RecordSlotCount(record.ess, record.bss_index, record.ess_index);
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
