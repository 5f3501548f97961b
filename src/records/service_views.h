#pragma once
// The slot listings for service staff: the block list of one record and the service
// sector list of any run of ring slots, with the ring summary. They change nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "card/service_sector.h"
#include "records/area_reader.h"
#include "records/record.h"

namespace tarvel::records {

// "0x0000001F hdr=1 imei_sn=0x... uid0=0x... label=5 recstate=(b) cycles=0x..."; the
// service sector list leaves out the imei_sn part.
std::string SlotLine(uint32_t slot, bool hasSignature, const card::ServiceSector& ss,
                     bool withImei);

// "N_s_s = 256 = 0x00000100, s_s_bgn = 0 = 0x00000000, s_s_end = 60 = 0x0000003C"
std::string RingSummaryText(const card::RingValues& ring);

// Every slot of the record, in ring order (the block list).
std::vector<std::string> BlockListLines(AreaReader& reader, const TRecord& record,
                                        uint32_t ringSlots);

// The service sector list for the texts of its two edits. The texts are normalised as the
// list writes them back: the first slot wrapped into the ring (0 for a non-number), the
// count limited to the ring (128 for a non-number or a negative count).
struct SsListResult {
    std::string firstText;
    std::string countText;
    std::vector<std::string> lines;
};
SsListResult ServiceSectorList(AreaReader& reader, uint32_t ringSlots, const std::string& firstText,
                               const std::string& countText);

}  // namespace tarvel::records
