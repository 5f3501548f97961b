#pragma once
// Ready-made card contents for tests, acceptance runs and the command.

#include <cstdint>
#include <string>
#include <vector>

#include "recsim/recorder.h"

namespace tarvel::recsim {

struct ScenarioOptions {
    bool withStream = false;  // write the "qbox" stream too (D1 and CIF records)
    bool version204 = false;  // a later record written by a recorder of a newer version
};

// A record as the list must show it.
struct ExpectedRecord {
    int32_t bss_index;
    int32_t ess_index;
    std::string linePrefix;  // serial prefix and date: "[000123] 2015-10-03_09-05-00"
};

// The standard ring (needs 128 slots or more): a ring that begins 56 slots before the end
// of the area and holds, in ring order, a long record, two one-slot records with and
// without recstate bit 0 behind gaps of one slot, two adjacent records of which the second
// wraps from the last slot to slot 0, a record with a label jump, a record behind a gap of
// eleven slots (ss_version 204 when asked), and a one-slot record at the ring's end behind
// a gap of two slots. The serials run through 123, 0x000FFFFF, 0x00100000 and
// 0xFFFFFFFF. *expected receives what the list shows (up to the refused record when
// version204 is set).
bool WriteStandardScenario(Recorder& recorder, const ScenarioOptions& options,
                           std::vector<ExpectedRecord>* expected, std::string* error);

}  // namespace tarvel::recsim
