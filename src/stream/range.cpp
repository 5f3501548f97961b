#include "stream/range.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "stream/stream_reader.h"

namespace tarvel::stream {

int32_t TrackBarMax(const records::TRecord& record) {
    const int32_t slots = records::RecordSlotCount(record);
    return slots > 1 ? slots - 1 : 1;
}

std::optional<int64_t> ShowPositionSector(records::AreaReader& area, const records::TRecord& record,
                                          uint32_t ringSlots, int32_t position) {
    const auto n = static_cast<int32_t>(ringSlots);
    const int32_t length = records::RecordSlotCount(record);
    if (n <= 0 || position < 0 || record.bss_index < 0) {
        return std::nullopt;
    }
    auto slot = static_cast<int32_t>((int64_t{record.bss_index} + position) % n);
    int32_t sixteenth = 0;
    StreamReader reader(area);
    int64_t searchStart = 0;
    const KeyFrameSearch search{[&] {
                                    int64_t moved = reader.CursorSector() - searchStart;
                                    if (moved < 0) {
                                        moved += reader.AreaSectors();
                                    }
                                    return moved > 256;
                                },
                                true};
    // Every sixteenth of every slot of the record at most once: a record that fills the
    // whole ring has no slot outside it to stop the backward search.
    for (int64_t tries = int64_t{std::max(length, 1)} * 16 + 16; tries > 0; --tries) {
        searchStart = int64_t{slot} * 256 + sixteenth * 16;
        reader.Reset(searchStart);
        if (reader.SeekSector(0) && reader.FindKeyFrameBox(search)) {
            break;
        }
        if (--sixteenth < 0) {
            sixteenth = 15;
            slot = slot == 0 ? n - 1 : slot - 1;
        }
        int32_t within = slot - record.bss_index;
        if (within < 0) {
            within += n;
        }
        if (within > length - 1) {
            return std::nullopt;
        }
        if (tries == 1) {
            return std::nullopt;
        }
    }
    reader.SetBoxCounter(1);
    if (!reader.StepBackBox()) {
        reader.SetBoxCounter(0);
    }
    reader.ReadNextBox();
    reader.StepBackBox();
    return reader.CursorSector();
}

std::optional<RangeBounds> RangeFromPositions(records::AreaReader& area,
                                              const records::TRecord& record, uint32_t ringSlots,
                                              int32_t from, int32_t till) {
    RangeBounds bounds;
    // "[" at `from`: the end is still the record's end.
    auto start = ShowPositionSector(area, record, ringSlots, from);
    if (!start) {
        return std::nullopt;
    }
    bounds.RangeStart = *start;
    // "]" at `till`.
    if (from >= till) {
        bounds.RangeStart = records::RecordFirstSector(record);
    }
    auto end = ShowPositionSector(area, record, ringSlots, till);
    if (!end) {
        return std::nullopt;
    }
    bounds.RangeEnd = *end;
    return bounds;
}

std::string NextRangeOutputName(const std::string& dir, const records::TRecord& record) {
    const std::string base = card::RecordDateText(record.bss) + "_";
    for (int n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%03d", n);
        struct stat st {};
        if (::stat((dir + base + number + ".mp4").c_str(), &st) != 0) {
            return base + number;
        }
    }
}

}  // namespace tarvel::stream
