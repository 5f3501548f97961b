#include "records/delete_last.h"

namespace tarvel::records {

bool LastRecordDeletionEnd(const card::ServiceSector& cardSector, uint32_t ringSlots,
                           const TRecord& last, uint32_t* newEnd) {
    if (ringSlots == 0 || last.bss_index < 0 ||
        static_cast<uint32_t>(last.bss_index) >= ringSlots) {
        return false;
    }
    // The end goes back to the slot before the record's first one, not by the record's
    // length from the current end: slots after the record that the recorder left empty
    // must not keep the end inside the deleted record.
    const uint32_t slot = last.bss_index == 0 ? ringSlots - 1 : last.bss_index - 1;
    if (cardSector.rsr_sectnum() == card::kUnset) {
        return false;
    }
    const int64_t rsr = cardSector.rsr_sectnum();
    const int64_t rsrSectors = cardSector.N_sectors_in_rsr();
    const int64_t c = rsr + int64_t{slot} * card::kSlotSectors;
    if ((c - rsr) % card::kSlotSectors != 0 || c < rsr || c >= rsr + rsrSectors ||
        c >= card::kUnset) {
        return false;
    }
    *newEnd = static_cast<uint32_t>(c);
    return true;
}

card::CommandOutcome DeleteLastRecord(card::Card& card, std::vector<TRecord>& records,
                                      std::vector<std::string>* lines, bool walkFailed) {
    card::CommandOutcome out;
    out.message = {card::DialogKind::Error, kDeleteLastFailed};
    if (records.empty() || walkFailed) {
        return out;
    }
    uint32_t newEnd = 0;
    if (!LastRecordDeletionEnd(card.Buffer(), card.Ring().RingSlots, records.back(), &newEnd)) {
        return out;
    }
    const uint32_t oldEnd = card.Buffer().rec_end_sectnum();
    card.Buffer().set_rec_end_sectnum(newEnd);
    if (!card.WriteServiceSector()) {
        // The card did not take it; the buffer must keep telling what the card holds.
        card.Buffer().set_rec_end_sectnum(oldEnd);
        return out;
    }
    records.pop_back();
    if (lines && !lines->empty()) {
        lines->pop_back();
    }
    out.ok = true;
    out.message = {card::DialogKind::Information, kDeleteLastDone};
    return out;
}

}  // namespace tarvel::records
