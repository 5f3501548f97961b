#pragma once
// Deleting the newest record: the ring's end mark moves back over it, in both copies of the
// card's service sector. The record's slots keep their data outside the ring.

#include <string>
#include <vector>

#include "base/outcome.h"
#include "card/card.h"
#include "records/record.h"

namespace tarvel::records {

inline constexpr char kDeleteLastQuestion[] = "Do you really want to delete\nthe last record made?";
inline constexpr char kDeleteLastDone[] = "The last record deleted successfully.";
inline constexpr char kDeleteLastFailed[] = "The last record deleting attempt failure!";

// The new `rec_end_sectnum`: the card sector of the slot just before the last record's
// first slot. False when the result is no slot of the ring.
bool LastRecordDeletionEnd(const card::ServiceSector& cardSector, uint32_t ringSlots,
                           const TRecord& last, uint32_t* newEnd);

// Deletes `last`, the newest record of the list, from the card: Done with kDeleteLastDone,
// or Failed with kDeleteLastFailed. `walkFailed` is the loader's LoadFailed: the newest
// record is then unknown and nothing is deleted. The card buffer keeps its old value when
// the write fails. The caller drops the record from its list on Done.
base::Outcome DeleteLastRecord(card::Card& card, const TRecord& last, bool walkFailed);

}  // namespace tarvel::records
