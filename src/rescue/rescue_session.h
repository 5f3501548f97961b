#pragma once
// The records the rescue found, as the records session takes them: one ring's records read
// through the read-only device, and the movies kept off the card being rescued.

#include <memory>
#include <string>

#include "rescue/rescue_device.h"
#include "rescue/rescue_scan.h"
#include "stream/records_session.h"

namespace tarvel::rescue {

// Why `dir` may not take the movies of a rescue: "DIR lies on the card being rescued; ...".
std::string OutputDirOnCardText(const std::string& dir);

// The records of ring `ring` of `result` (in the scan's order) for a read-only records
// session: every reader goes through `device`, and a directory on the card is refused.
stream::FoundRecords FoundRecordsOfRing(std::shared_ptr<RescueDevice> device,
                                        const RescueResult& result, size_t ring);

// How many of the found records lie in ring `ring`.
size_t RecordsInRing(const RescueResult& result, size_t ring);

}  // namespace tarvel::rescue
