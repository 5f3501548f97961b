#include "card/ring_commands.h"

namespace tarvel::card {
namespace {

constexpr char kClearFailed[] = "An error has occurred during attempt to clear the card!";
constexpr char kRecoveryFailed[] = "Failure of records recovery attempt!";

base::Outcome WriteAndReopen(Card& card, const char* success, const char* failure) {
    const bool written = card.WriteServiceSector();
    const std::string why = card.WriteProblem();
    card.OpenCardVolume();
    return written ? base::Outcome::Success(success) : base::Outcome::Failure(failure, 0, why);
}

}  // namespace

bool ClearCardAvailable(const Card& card) {
    return card.State().MarkedOut && !card.ImageMode();
}

std::string ClearCardQuestion(const Card& card) {
    return "Do you really want to delete\nall recordings on the memory card " + card.DriveText() +
           " ?";
}

base::Outcome ClearCard(Card& card) {
    ServiceSector& ss = card.Buffer();
    ss.set_rec_bgn_sectnum(ss.rec_end_sectnum());
    return WriteAndReopen(card, "The card is clear.", kClearFailed);
}

std::string ClearCardFullyQuestion(const Card& card) {
    return "Do you really want to delete\nall recordings on the memory card " + card.DriveText() +
           " ?!";
}

base::Outcome ClearCardFully(Card& card) {
    ServiceSector& ss = card.Buffer();
    ss.set_rec_end_sectnum(kUnset);
    ss.set_rec_bgn_sectnum(kUnset);
    return WriteAndReopen(card, "The card is clear!", kClearFailed);
}

bool RecoverRecordsAvailable(const Card& card) {
    return card.Buffer().rec_bgn_sectnum() == card.Buffer().rec_end_sectnum();
}

std::string RecoverRecordsQuestion(const Card& card) {
    return "Do you really want to attempt to recover\nall the possible records\non the card " +
           card.DriveText() + " ?";
}

bool ApplyRecordsRecovery(ServiceSector& ss, uint32_t areaFirstSector, uint32_t partitionStart,
                          uint32_t dirAreaSectors) {
    if (ss.rec_end_sectnum() == kUnset || ss.rec_bgn_sectnum() == kUnset ||
        ss.rsr_sectnum() == kUnset || ss.N_sectors_in_rsr() == kUnset) {
        ss.set_rsr_sectnum(areaFirstSector + partitionStart);
        ss.set_N_sectors_in_rsr(dirAreaSectors);
        ss.set_rec_bgn_sectnum(ss.rsr_sectnum());
        ss.set_rec_end_sectnum(ss.rsr_sectnum() + ss.N_sectors_in_rsr() - kSlotSectors);
    } else {
        ss.set_rec_end_sectnum(ss.rec_end_sectnum() - kSlotSectors);
        if (ss.rec_end_sectnum() < ss.rsr_sectnum()) {
            ss.set_rec_end_sectnum(ss.rec_end_sectnum() + ss.N_sectors_in_rsr());
        }
    }
    // A ring of no slots (no area size known) would send the recorder nowhere.
    return ((ss.rec_end_sectnum() - ss.rsr_sectnum()) & 0xFF) == 0 &&
           ss.N_sectors_in_rsr() >= kSlotSectors;
}

base::Outcome RecoverRecords(Card& card) {
    if (!ApplyRecordsRecovery(card.Buffer(), card.State().AreaFirstSector, card.PartitionStart(),
                              card.State().DirAreaSectors)) {
        return base::Outcome::Failure(kRecoveryFailed);
    }
    return card.WriteServiceSector()
               ? base::Outcome::Success("Records recovery attempt made.")
               : base::Outcome::Failure(kRecoveryFailed, 0, card.WriteProblem());
}

}  // namespace tarvel::card
