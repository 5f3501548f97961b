#pragma once
// The rescue scan: finds a card's records by the record service sectors the recorder
// stamped into the last sector of every slot, without the marking, the info files, the FAT,
// the directory or the partition table. It never writes.
//
// A record service sector names the ring it was recorded in (`rsr_sectnum`, the ring's
// first card sector, and `N_sectors_in_rsr`), and a sector that lies on a slot end of the
// ring it names is taken as that ring's. Once one ring is known, only its slot ends are
// read (one sector per slot, in batches); the card's own structures, where intact, and a
// few stretches read at the data region's start and across the card tell it cheaply. Where
// nothing is known, the whole card is read sequentially in large reads. The slots of each
// ring are joined into records by the records list's continuity rule (`IsNextSlotOfRecord`
// from slot to slot); a slot without a record service sector ends a record.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/outcome.h"
#include "card/card.h"
#include "card/service_sector.h"
#include "records/area_reader.h"
#include "records/record.h"
#include "rescue/rescue_device.h"

namespace tarvel::rescue {

// How a ring came to be known, and so how its records were found.
enum class FoundBy {
    CardRing,        // the card's own service sector names it; its slot ends were read
    RecordRing,      // a record service sector names it; its slot ends were read
    SequentialScan,  // every sector of the card was read
};
const char* FoundByText(FoundBy how);

struct FoundRing {
    uint32_t firstCardSector = 0;  // `rsr_sectnum`
    // `N_sectors_in_rsr` / 256 (not `slots`: the windows include this header after Qt's
    // keywords).
    uint32_t slotCount = 0;
    FoundBy foundBy = FoundBy::RecordRing;
};

struct FoundRecord {
    // Slot indices of the ring it lies in; `ringSlots` is that ring's slot count.
    records::TRecord record;
    std::string line;  // as the records list shows it
    size_t ring = 0;   // in RescueResult::rings
};

// What the scan read, for the benchmarks and the command's report.
struct ScanFigures {
    uint64_t bytesRead = 0;
    uint64_t readCalls = 0;
    uint64_t slotEndsRead = 0;
    uint64_t unreadableSectors = 0;
    uint32_t newerVersionSectors = 0;  // signature, but an `ss_version` above 203
    bool sequential = false;           // the whole card was read
};

struct RescueResult {
    uint64_t deviceBytes = 0;
    uint64_t cardOffset = 0;  // card sector of the device's first sector
    std::vector<FoundRing> rings;
    std::vector<FoundRecord> records;
    ScanFigures figures;
};

// "/dev/sdb: 2048 sectors could not be read; records on them may be missing".
std::string UnreadableText(const std::string& card, uint64_t sectors);

// The card sector where the record's first slot begins.
uint64_t RecordCardSector(const RescueResult& result, const FoundRecord& found);
// Where the record lies and how it was found: "card sector 24640, slots 0-139 of the ring
// of 256 slots at card sector 24640, by the slot ends of the ring named on the card".
std::string WhereText(const RescueResult& result, const FoundRecord& found);

enum class ScanMode {
    Auto,        // the cheapest way the card allows
    Sequential,  // read the whole card whatever is known (benchmarks, a second opinion)
};

// The scan on the calling thread; `control` (may be null) gets the progress and may stop
// it. Done with the records found (none is no failure); Stopped with those found before the
// stop, a record that was being followed left out; Failed only when the card cannot be
// read at all.
base::Result<RescueResult> ScanCard(RescueDevice& device, ScanMode mode, base::JobControl* control);

// The scan as a job for the front ends: progress in the job's units (slots or sectors of
// the current stage), TimeLeft from the job, a stop request honoured between reads.
class RescueScanJob {
  public:
    RescueScanJob(std::shared_ptr<RescueDevice> device, ScanMode mode = ScanMode::Auto);
    base::Job& Job() { return job_; }
    const base::Job& Job() const { return job_; }
    // What was found; complete once the job has ended.
    RescueResult Result() const;
    const std::shared_ptr<RescueDevice>& Device() const { return device_; }

  private:
    std::shared_ptr<RescueDevice> device_;
    ScanMode mode_;
    mutable std::mutex mutex_;
    RescueResult result_;  // guarded by mutex_
    base::Job job_;        // last: starts once everything above exists
};

// The area as the readers of records see it (conversion, thumbnails, dumps, battery
// export): one area file that is the found ring's stretch of the device, read-only.
records::AreaLayout RingLayout(const FoundRing& ring);
std::unique_ptr<records::AreaReader> RingAreaReader(std::shared_ptr<RescueDevice> device,
                                                    const FoundRing& ring);
// The ring values a service dump of a rescued record shows: the ring's slots, no bounds.
card::RingValues RingValuesOf(const FoundRing& ring);

// The card window's and `info`'s hint.
inline constexpr char kRecordsOutsideMarkingText[] =
    "records found outside the marking: use rescue";
// Whether a card that is not marked out, or whose ring is unusable, holds record service
// sectors. Reads a bounded few stretches of the open volume (at most 13 MiB, never the whole
// card); false without reading anything for a card whose marking and ring are in order, and
// for a card image directory.
bool RecordsOutsideMarking(card::Card& card);

}  // namespace tarvel::rescue
