#pragma once
// Choosing a stretch of a record the way the preview does: a track-bar position (one step
// per slot) stands for the sector where the first key frame from that slot on begins.

#include <cstdint>
#include <optional>
#include <string>

#include "records/area_reader.h"
#include "records/record.h"

namespace tarvel::stream {

// The track bar's maximum for a record: its slot count − 1, but at least 1.
int32_t TrackBarMax(const records::TRecord& record);

// The area sector of the position: where the box before the first key frame found from the
// position's slot on ends (the key frame's own start). A slot without a key frame in the
// next 256 sectors falls back to earlier 16-sector steps; nothing when none is found
// within the record.
std::optional<int64_t> ShowPositionSector(records::AreaReader& area, const records::TRecord& record,
                                          uint32_t ringSlots, int32_t position);

// The request bounds for "[" at `from` and then "]" at `till`: RangeStart and RangeEnd.
// A "]" at or before the start resets the start to the record's beginning.
struct RangeBounds {
    int64_t RangeStart = 0;
    int64_t RangeEnd = 0;
};
std::optional<RangeBounds> RangeFromPositions(records::AreaReader& area,
                                              const records::TRecord& record, uint32_t ringSlots,
                                              int32_t from, int32_t till);

// The first free "DATE_nnn" name in `dir` (which ends with '/'): DATE_001, DATE_002, ...
std::string NextRangeOutputName(const std::string& dir, const records::TRecord& record);

}  // namespace tarvel::stream
