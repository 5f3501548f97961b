#pragma once
// The records list loader: walks the ring from the slot after BeginSlot to EndSlot,
// reading few service sectors (galloping along a record, gaps in steps of at most 16),
// and hands over one descriptor and its line per record, oldest first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card/card.h"
#include "records/area_reader.h"
#include "records/record.h"

namespace tarvel::records {

// Receives a complete record with its list line, on the loader's thread. A front end
// appends both in one step (the windows queue the append to their own thread), so that
// line i always belongs to record i.
using RecordSink = std::function<void(TRecord record, std::string line)>;

// The values a front end polls while the walk runs.
struct LoadProgress {
    std::atomic<int32_t> LoadTotal{32767};
    std::atomic<int32_t> LoadPosition{0};
    std::atomic<bool> LoadFailed{false};
};

enum class WalkEnd { Finished, Failed, Terminated };

// The walk on the calling thread. `ring` gives RingSlots, BeginSlot and EndSlot.
WalkEnd WalkRing(AreaReader& reader, const card::RingValues& ring,
                 const std::atomic<bool>& terminated, LoadProgress& progress,
                 const RecordSink& sink);

// The loader thread. It starts at once, at idle priority, walks the ring, and then waits
// for the termination request; the destructor requests termination and joins.
class RecListLoadTh {
  public:
    RecListLoadTh(std::unique_ptr<AreaReader> reader, card::RingValues ring, RecordSink sink);
    ~RecListLoadTh();
    RecListLoadTh(const RecListLoadTh&) = delete;
    RecListLoadTh& operator=(const RecListLoadTh&) = delete;

    std::atomic<int32_t>& LoadTotal = progress_.LoadTotal;
    std::atomic<int32_t>& LoadPosition = progress_.LoadPosition;
    std::atomic<bool>& LoadFailed = progress_.LoadFailed;

    // Asks the thread to return; a record being followed is then not handed over.
    void Terminate();
    bool TerminationRequested() const { return terminated_.load(); }
    // Blocks until the walk has finished, failed or stopped on a termination request.
    void WaitWalkEnd();
    bool WalkEnded() const { return walkEnded_.load(); }
    // Service sectors read by the walk (stable once the walk has ended).
    uint64_t SectorsRead() const { return sectorsRead_.load(); }

  private:
    void Body();

    std::unique_ptr<AreaReader> reader_;
    card::RingValues ring_;
    RecordSink sink_;
    LoadProgress progress_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> walkEnded_{false};
    std::atomic<uint64_t> sectorsRead_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Runs a loader over the card's ring to its end, for front ends without a window.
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
