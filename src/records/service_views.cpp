#include "records/service_views.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace tarvel::records {
namespace {

// The edit's text as a 32-bit integer, or `fallback` when it is not one.
int64_t IntegerOr(const std::string& text, int64_t fallback) {
    if (text.empty()) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX || text[0] == ' ' ||
        text[0] == '\t') {
        return fallback;
    }
    return value;
}

}  // namespace

std::string SlotLine(uint32_t slot, bool hasSignature, const card::ServiceSector& ss,
                     bool withImei) {
    char text[256];
    char imei[40] = "";
    if (withImei) {
        std::snprintf(imei, sizeof imei, " imei_sn=0x%08X", ss.imei_sn());
    }
    std::snprintf(text, sizeof text,
                  "0x%08X hdr=%d%s uid0=0x%08X label=%d recstate=%s cycles=0x%016" PRIX64, slot,
                  hasSignature ? 1 : 0, imei, ss.poweron_uid0(),
                  static_cast<int32_t>(ss.serv_label_number()),
                  card::RecStateText(ss.recstate()).c_str(), ss.cycles());
    return text;
}

SlotSummary SummarizeSlot(bool hasSignature, const card::ServiceSector& ss) {
    SlotSummary s;
    s.cycles = ss.cycles();
    s.poweron_uid0 = ss.poweron_uid0();
    s.serv_label_number = static_cast<int32_t>(ss.serv_label_number());
    s.recstate = ss.recstate();
    s.hasSignature = hasSignature;
    return s;
}

std::string SlotLine(uint32_t slot, const SlotSummary& s) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "0x%08X hdr=%d uid0=0x%08X label=%d recstate=%s cycles=0x%016" PRIX64, slot,
                  s.hasSignature ? 1 : 0, s.poweron_uid0, s.serv_label_number,
                  card::RecStateText(s.recstate).c_str(), s.cycles);
    return text;
}

std::string RingSummaryText(const card::RingValues& ring) {
    char text[256];
    std::snprintf(
        text, sizeof text, "N_s_s = %d = 0x%08X, s_s_bgn = %d = 0x%08X, s_s_end = %d = 0x%08X",
        static_cast<int32_t>(ring.RingSlots), ring.RingSlots, static_cast<int32_t>(ring.BeginSlot),
        ring.BeginSlot, static_cast<int32_t>(ring.EndSlot), ring.EndSlot);
    return text;
}

std::vector<std::string> BlockListLines(AreaReader& reader, const TRecord& record,
                                        uint32_t ringSlots, const std::atomic<bool>* stop) {
    std::vector<std::string> lines;
    if (ringSlots == 0) {
        return lines;
    }
    int64_t n = int64_t{record.ess_index} - record.bss_index;
    if (n < 0) {
        n += ringSlots;
    }
    card::ServiceSector buffer;
    int64_t slot = record.bss_index;
    for (int64_t i = 0; i <= n && !(stop && stop->load()); ++i) {
        bool hdr = false;
        reader.ReadSlotServiceSector(slot, buffer, &hdr);
        lines.push_back(SlotLine(static_cast<uint32_t>(slot), hdr, buffer, true));
        if (++slot >= ringSlots) {
            slot = 0;
        }
    }
    return lines;
}

SsListRange NormalizeSsListRange(uint32_t ringSlots, const std::string& firstText,
                                 const std::string& countText) {
    SsListRange range;
    range.first = IntegerOr(firstText, 0);
    range.count = IntegerOr(countText, 128);
    if (ringSlots == 0) {
        // No ring: nothing to wrap into, nothing to show.
        range.count = 0;
        range.firstText = std::to_string(range.first);
        range.countText = std::to_string(IntegerOr(countText, 128));
        return range;
    }
    range.first %= static_cast<int64_t>(ringSlots);
    if (range.first < 0) {
        range.first += ringSlots;
    }
    if (range.count > static_cast<int64_t>(ringSlots)) {
        range.count = ringSlots;
    }
    if (range.count < 0) {
        range.count = 128;
    }
    range.firstText = std::to_string(range.first);
    range.countText = std::to_string(range.count);
    return range;
}

namespace {

// Reads the service sectors of `count` slots from `first` on, wrapping at the ring's end, and
// hands each slot with its header flag to `use`. Returns the slot after the last one read.
template <typename Use>
int64_t ForEachSlotServiceSector(AreaReader& reader, uint32_t ringSlots, int64_t first,
                                 int64_t count, card::ServiceSector& buffer, Use use) {
    if (ringSlots == 0) {
        return first;
    }
    int64_t slot = first;
    for (int64_t i = 0; i < count; ++i) {
        bool hdr = false;
        reader.ReadSlotServiceSector(slot, buffer, &hdr);
        use(slot, hdr);
        if (++slot >= ringSlots) {
            slot = 0;
        }
    }
    return slot;
}

}  // namespace

int64_t AppendServiceSectorLines(AreaReader& reader, uint32_t ringSlots, int64_t first,
                                 int64_t count, card::ServiceSector& buffer,
                                 std::vector<std::string>& lines) {
    return ForEachSlotServiceSector(
        reader, ringSlots, first, count, buffer, [&](int64_t slot, bool hdr) {
            lines.push_back(SlotLine(static_cast<uint32_t>(slot), hdr, buffer, false));
        });
}

int64_t AppendSlotSummaries(AreaReader& reader, uint32_t ringSlots, int64_t first, int64_t count,
                            card::ServiceSector& buffer, std::vector<SlotSummary>& summaries) {
    return ForEachSlotServiceSector(
        reader, ringSlots, first, count, buffer,
        [&](int64_t, bool hdr) { summaries.push_back(SummarizeSlot(hdr, buffer)); });
}

SsListResult ServiceSectorList(AreaReader& reader, uint32_t ringSlots, const std::string& firstText,
                               const std::string& countText) {
    SsListResult result;
    const SsListRange range = NormalizeSsListRange(ringSlots, firstText, countText);
    result.firstText = range.firstText;
    result.countText = range.countText;
    card::ServiceSector buffer;
    AppendServiceSectorLines(reader, ringSlots, range.first, range.count, buffer, result.lines);
    return result;
}

}  // namespace tarvel::records
