#pragma once
// The commands that move the ring's bounds in the card's service sector: clearing, full
// clearing and the records recovery. None of them touches recorded data. A front end asks
// the question, and on Yes runs the command (a card write: the windows run it as a job) and
// shows its outcome: Done with the information text, or Failed with the error text.

#include <string>

#include "base/outcome.h"
#include "card/card.h"

namespace tarvel::card {

// "Clear card": the ring's beginning moves to its end. Available on a marked-out real card.
bool ClearCardAvailable(const Card& card);
std::string ClearCardQuestion(const Card& card);
base::Outcome ClearCard(Card& card);

// Both clearings read the card again afterwards (its volume is then closed when the medium
// can no longer be opened).

// The full clearing: both bounds become unset.
std::string ClearCardFullyQuestion(const Card& card);
base::Outcome ClearCardFully(Card& card);

// The records recovery: only on a cleared ring (beginning equal to end).
bool RecoverRecordsAvailable(const Card& card);
std::string RecoverRecordsQuestion(const Card& card);
// The ring arithmetic of the recovery on a service sector: the whole ring but one slot
// becomes occupied. False when the result is no usable ring (nothing is to be written).
bool ApplyRecordsRecovery(ServiceSector& ss, uint32_t areaFirstSector, uint32_t partitionStart,
                          uint32_t dirAreaSectors);
// After it the card must be opened anew (the windows close the card window and reopen the
// card from the media list).
base::Outcome RecoverRecords(Card& card);

}  // namespace tarvel::card
