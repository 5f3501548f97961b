#pragma once
// The slot listings for service staff: the block list of one record and the service
// sector list of any run of ring slots, with the ring summary. They change nothing.

#include <atomic>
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

// What the service sector list keeps of a slot to print its line: a few bytes instead of the
// line itself, so that a list over a ring of millions of slots stays small.
struct SlotSummary {
    uint64_t cycles = 0;
    uint32_t poweron_uid0 = 0;
    int32_t serv_label_number = 0;
    uint8_t recstate = 0;
    bool hasSignature = false;
};
SlotSummary SummarizeSlot(bool hasSignature, const card::ServiceSector& ss);
// The service sector list's line of `slot` (without the imei_sn part).
std::string SlotLine(uint32_t slot, const SlotSummary& summary);

// "N_s_s = 256 = 0x00000100, s_s_bgn = 0 = 0x00000000, s_s_end = 60 = 0x0000003C"
std::string RingSummaryText(const card::RingValues& ring);

// Every slot of the record, in ring order (the block list); the lines so far when `stop`
// is raised on the way.
std::vector<std::string> BlockListLines(AreaReader& reader, const TRecord& record,
                                        uint32_t ringSlots,
                                        const std::atomic<bool>* stop = nullptr);

// The service sector list for the texts of its two edits. The texts are normalised as the
// list writes them back: the first slot wrapped into the ring (0 for a non-number), the
// count limited to the ring (128 for a non-number or a negative count).
struct SsListResult {
    std::string firstText;
    std::string countText;
    std::vector<std::string> lines;
};
// The first slot and the count the service sector list shows for the texts of its edits,
// normalised as above; count is 0 when there is no ring.
struct SsListRange {
    int64_t first = 0;
    int64_t count = 0;
    std::string firstText;
    std::string countText;
};
SsListRange NormalizeSsListRange(uint32_t ringSlots, const std::string& firstText,
                                 const std::string& countText);
// Appends the lines of `count` slots from `first` on (wrapping at the ring's end), reading
// into `buffer`, which keeps its content from one slot to the next, so that a window can
// fill its list a piece at a time. Returns the slot after the last one listed.
int64_t AppendServiceSectorLines(AreaReader& reader, uint32_t ringSlots, int64_t first,
                                 int64_t count, card::ServiceSector& buffer,
                                 std::vector<std::string>& lines);
// The same as AppendServiceSectorLines, kept as summaries.
int64_t AppendSlotSummaries(AreaReader& reader, uint32_t ringSlots, int64_t first, int64_t count,
                            card::ServiceSector& buffer, std::vector<SlotSummary>& summaries);
SsListResult ServiceSectorList(AreaReader& reader, uint32_t ringSlots, const std::string& firstText,
                               const std::string& countText);

}  // namespace tarvel::records
