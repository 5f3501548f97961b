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

base::Outcome DeleteLastRecord(card::Card& card, const TRecord& last, bool walkFailed) {
    const base::Outcome failed = base::Outcome::Failure(kDeleteLastFailed);
    if (walkFailed) {
        return failed;
    }
    uint32_t newEnd = 0;
    if (!LastRecordDeletionEnd(card.Buffer(), card.Ring().RingSlots, last, &newEnd)) {
        return failed;
    }
    const uint32_t oldEnd = card.Buffer().rec_end_sectnum();
    card.Buffer().set_rec_end_sectnum(newEnd);
    if (!card.WriteServiceSector()) {
        // The card did not take it; the buffer must keep telling what the card holds.
        card.Buffer().set_rec_end_sectnum(oldEnd);
        return base::Outcome::Failure(kDeleteLastFailed, 0, card.WriteProblem());
    }
    return base::Outcome::Success(kDeleteLastDone);
}

}  // namespace tarvel::records
