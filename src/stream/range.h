#pragma once
// Choosing a stretch of a record the way the preview does: a track-bar position (one step
// per slot) stands for the sector where the first key frame from that slot on begins. The
// position search and the rules of "[" and "]" are the preview's and the command line's
// alike.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card/service_sector.h"
#include "records/area_reader.h"
#include "records/record.h"

namespace tarvel::stream {

// The track bar's maximum for a record: its slot count − 1, but at least 1.
int32_t TrackBarMax(const records::TRecord& record);

// The most area sectors a key-frame search within `record` may need to move on: the record's
// slots and one more to spare; 0 (no limit) when the record's length cannot be told. The
// record's sector numbers give no such bound: where the ring is shorter than the area, the
// end of a record that wraps round the ring lies nearly a whole area after its start.
int64_t RecordSearchSectors(const records::TRecord& record);

// What the search finds at a track-bar position.
struct PositionFrame {
    bool found = false;           // a key frame is there
    bool areaFileFailed = false;  // an area file could not be opened: "Can't open record file."
    bool stopped = false;         // the stop request ended the search
    // The last place sought: the position's slot and sixteenth, or where the search stepped
    // back to.
    int64_t slot = -1;
    int32_t sixteenth = -1;
    // Where the box before the key frame ends (the key frame's own start): the range bound.
    int64_t cursorSector = 0;
    // The key frame box, header and payload.
    std::vector<uint8_t> keyFrame;
    // The record service sector of the cursor's slot (battery reading, configuration boxes),
    // when it could be read.
    bool hasServiceSector = false;
    card::ServiceSector serviceSector;
};

// The search of a position: from the start of the position's slot, a key frame within the
// next 256 sectors; where there is none, the search steps back 16 sectors at a time, from
// the end of the slot before, until one is found or the record's first slot has been left.
// Each step back looks only at the 16 sectors it adds, which no earlier step has seen. The
// search is bounded by the record and ends on `stop`; no fixed number of steps cuts it short.
PositionFrame FindPositionFrame(records::AreaReader& area, const records::TRecord& record,
                                uint32_t ringSlots, int32_t position,
                                const std::atomic<bool>* stop = nullptr);

// The preview's range: two track-bar positions and the sectors they stand for, as "[" and
// "]" leave them. RangeEnd 0 means the end of the record.
struct RangeSelection {
    int32_t RangeFrom = 0;
    int32_t RangeTill = 0;
    int64_t RangeStart = 0;
    int64_t RangeEnd = 0;

    // The whole record: what each showing of the preview starts with.
    static RangeSelection Whole(const records::TRecord& record);
    // "[" at `position`, whose key frame begins at `cursorSector`. A start at or after the
    // end resets the end to the record's end.
    void From(int32_t position, int64_t cursorSector, int32_t trackBarMax);
    // "]" at `position`. An end at or before the start resets the start to the record's
    // beginning.
    void Till(int32_t position, int64_t cursorSector, const records::TRecord& record);
};

// "[" at `from` and then "]" at `till`, each position sought as the preview seeks it: the
// bounds of a range conversion. Nothing when a position has no key frame (or on `stop`).
std::optional<RangeSelection> RangeFromPositions(records::AreaReader& area,
                                                 const records::TRecord& record, uint32_t ringSlots,
                                                 int32_t from, int32_t till,
                                                 const std::atomic<bool>* stop = nullptr);

// The first free "DATE_nnn" name in `dir` (which ends with '/'): DATE_001, DATE_002, ...
std::string NextRangeOutputName(const std::string& dir, const records::TRecord& record);

}  // namespace tarvel::stream
