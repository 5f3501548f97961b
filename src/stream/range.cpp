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

int64_t RecordSearchSectors(const records::TRecord& record) {
    const int32_t slots = records::RecordSlotCount(record);
    return slots > 0 ? (int64_t{slots} + 1) * 256 : 0;
}

PositionFrame FindPositionFrame(records::AreaReader& area, const records::TRecord& record,
                                uint32_t ringSlots, int32_t position,
                                const std::atomic<bool>* stop) {
    PositionFrame frame;
    const int64_t n = ringSlots;
    const int64_t length = std::max<int64_t>(records::RecordSlotCount(record), 1);
    if (n <= 0 || position < 0 || record.bss_index < 0 || area.Layout().AreaSectors == 0) {
        return frame;
    }
    auto stopped = [stop] { return stop && stop->load(); };
    StreamReader reader(area, StreamReaderHooks{[&frame](int32_t code) {
                                                    if (code == kErrAreaFileNotOpened) {
                                                        frame.areaFileFailed = true;
                                                    }
                                                },
                                                {},
                                                [&frame, &reader] {
                                                    if (reader.BoxHeader().IsKeyFrame()) {
                                                        frame.keyFrame.assign(
                                                            reader.Box(),
                                                            reader.Box() + reader.BoxLength());
                                                    }
                                                }});
    int64_t searchStart = 0;
    // The first search looks 256 sectors ahead; each step back after it only at the 16
    // sectors it adds (and the one where the last search began, for a header that straddles
    // into it): everything further on was seen, without a key frame, by the searches before.
    int64_t reach = 255;
    KeyFrameSearch search{[&] {
                              if (stopped()) {
                                  return true;
                              }
                              int64_t moved = reader.CursorSector() - searchStart;
                              if (moved < 0) {
                                  moved += reader.AreaSectors();
                              }
                              return moved > reach;
                          },
                          true};
    // The same reach counted by the reader, which the distance above cannot always tell: on
    // a ring longer than the area a search may begin more than an area past the area's end.
    search.maxSectors = reach + 1;
    int64_t slot = (int64_t{record.bss_index} + position) % n;
    int32_t sixteenth = 0;
    // Every sixteenth of every slot of the record at most once: a record that fills the
    // whole ring has no slot outside it to end the stepping back.
    for (int64_t tries = length * 16 + 16;; --tries) {
        frame.slot = slot;
        frame.sixteenth = sixteenth;
        if (stopped()) {
            frame.stopped = true;
            return frame;
        }
        searchStart = slot * 256 + sixteenth * 16;
        reader.Reset(searchStart);
        if (reader.SeekSector(0) && reader.FindKeyFrameBox(search)) {
            break;
        }
        if (frame.areaFileFailed || stopped() || tries <= 1) {
            frame.stopped = stopped();
            return frame;
        }
        reach = 16;
        search.maxSectors = reach + 1;
        if (--sixteenth < 0) {
            sixteenth = 15;
            slot = slot == 0 ? n - 1 : slot - 1;
        }
        int64_t within = slot - record.bss_index;
        if (within < 0) {
            within += n;
        }
        if (within > length - 1) {
            frame.slot = slot;
            frame.sixteenth = sixteenth;
            return frame;
        }
    }
    // The cursor goes to the end of the box before the key frame, reading the key frame once
    // more on the way, as the conversion's start does.
    reader.SetBoxCounter(1);
    if (!reader.StepBackBox()) {
        reader.SetBoxCounter(0);
    }
    if (area.ReadAreaSector(reader.CursorSector() | 0xFF, frame.serviceSector.data())) {
        frame.hasServiceSector = true;
    }
    reader.ReadNextBox();
    reader.StepBackBox();
    frame.found = true;
    frame.cursorSector = reader.CursorSector();
    return frame;
}

RangeSelection RangeSelection::Whole(const records::TRecord& record) {
    RangeSelection range;
    range.RangeStart = records::RecordFirstSector(record);
    range.RangeEnd = 0;
    range.RangeFrom = 0;
    range.RangeTill = TrackBarMax(record);
    return range;
}

void RangeSelection::From(int32_t position, int64_t cursorSector, int32_t trackBarMax) {
    RangeFrom = position;
    if (RangeFrom >= RangeTill) {
        RangeEnd = 0;
        RangeTill = trackBarMax;
    }
    RangeStart = cursorSector;
}

void RangeSelection::Till(int32_t position, int64_t cursorSector, const records::TRecord& record) {
    RangeTill = position;
    if (RangeFrom >= RangeTill) {
        RangeStart = records::RecordFirstSector(record);
        RangeFrom = 0;
    }
    RangeEnd = cursorSector;
}

std::optional<RangeSelection> RangeFromPositions(records::AreaReader& area,
                                                 const records::TRecord& record, uint32_t ringSlots,
                                                 int32_t from, int32_t till,
                                                 const std::atomic<bool>* stop) {
    RangeSelection range = RangeSelection::Whole(record);
    const PositionFrame start = FindPositionFrame(area, record, ringSlots, from, stop);
    if (!start.found) {
        return std::nullopt;
    }
    range.From(from, start.cursorSector, TrackBarMax(record));
    const PositionFrame end = FindPositionFrame(area, record, ringSlots, till, stop);
    if (!end.found) {
        return std::nullopt;
    }
    range.Till(till, end.cursorSector, record);
    return range;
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
