#pragma once
// The record descriptor: a record's first (bss) and last (ess) service sector with their
// ring slots, and the line the records list shows for it.

#include <cstdint>
#include <string>

#include "card/service_sector.h"

namespace tarvel::records {

struct TRecord {
    int32_t bss_index = 0;
    card::ServiceSector bss;
    int32_t ess_index = 0;
    card::ServiceSector ess;
    // Slots of the ring the record was found in, 0 when unknown. The ess's own ring length
    // may be damaged; a record is never longer than the ring it lies in.
    int32_t ringSlots = 0;
};

// The area sector where the record begins: the start of its first slot (64-bit, since
// rings of more than 2^23 slots exist).
inline int64_t RecordFirstSector(const TRecord& record) {
    return int64_t{record.bss_index} * 256;
}

// 1 .. the ring's slot count when the ring is known.
int32_t RecordSlotCount(const TRecord& record);
int32_t RecordDurationSeconds(const TRecord& record);
std::string RecordDurationText(const TRecord& record);

// "[000123] 2015-10-03_09-05-00, dur. 1 h 02 min 05 s", "[00100000] ...", "Record ...".
std::string RecordLine(const TRecord& record);

}  // namespace tarvel::records
