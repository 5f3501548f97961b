#pragma once
// The records list loader: walks the ring from the slot after BeginSlot to EndSlot,
// reading few service sectors (galloping along a record, gaps in steps of at most 16),
// and hands over one descriptor and its line per record, oldest first.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/job.h"
#include "card/card.h"
#include "records/area_reader.h"
#include "records/record.h"

namespace tarvel::records {

// Receives a complete record with its list line, on the loader's thread. A front end
// appends both in one step (the windows queue the append to their own thread), so that
// line i always belongs to record i.
using RecordSink = std::function<void(TRecord record, std::string line)>;

// The values a front end polls while the walk runs. `control`, when given, receives the
// same progress as the job's (slots visited of slots to visit).
struct LoadProgress {
    std::atomic<int32_t> LoadTotal{32767};
    std::atomic<int32_t> LoadPosition{0};
    std::atomic<bool> LoadFailed{false};
    base::JobControl* control = nullptr;
};

enum class WalkEnd { Finished, Failed, Terminated };

// How a walk that stopped with LoadFailed is reported where words are wanted (the command
// line); the windows show nothing for it.
inline constexpr char kWalkStoppedText[] =
    "the records list stopped early: a slot could not be read or its service sector is of an "
    "unknown version";

// The walk on the calling thread. `ring` gives RingSlots, BeginSlot and EndSlot.
WalkEnd WalkRing(AreaReader& reader, const card::RingValues& ring,
                 const std::atomic<bool>& terminated, LoadProgress& progress,
                 const RecordSink& sink);

// The loader job. It starts at once, at idle priority, walks the ring and ends: Done, Failed
// (kWalkStoppedText, the records handed over before stay) or Stopped on a stop request (a
// record being followed is then not handed over).
class RecListLoadTh {
  public:
    RecListLoadTh(std::unique_ptr<AreaReader> reader, card::RingValues ring, RecordSink sink,
                  base::Job::EndHandler onEnd = {});

    int32_t LoadTotal() const { return progress_.LoadTotal.load(); }
    int32_t LoadPosition() const { return progress_.LoadPosition.load(); }
    bool LoadFailed() const { return progress_.LoadFailed.load(); }
    // Service sectors read by the walk (stable once the job has ended).
    uint64_t SectorsRead() const { return sectorsRead_.load(); }

    base::Job& Job() { return job_; }
    const base::Job& Job() const { return job_; }
    void RequestStop() { job_.RequestStop(); }

  private:
    base::Outcome Body(base::JobControl& control);

    std::unique_ptr<AreaReader> reader_;
    card::RingValues ring_;
    RecordSink sink_;
    LoadProgress progress_;
    std::atomic<uint64_t> sectorsRead_{0};
    base::Job job_;  // last: starts once everything above exists
};

// The whole list at once, for front ends without a window and for tests: the loader job
// run to its end.
struct RecordList {
    std::vector<TRecord> records;
    std::vector<std::string> lines;
    bool LoadFailed = false;
    uint64_t sectorsRead = 0;
};
// Whether the card's ring holds anything to walk: `rec_end_sectnum` set and different
// from `rec_bgn_sectnum`.
bool RingHasRecords(const card::ServiceSector& cardSector);
RecordList LoadRecordList(const card::Card& card);

}  // namespace tarvel::records
