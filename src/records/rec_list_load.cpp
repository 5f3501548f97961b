#include "records/rec_list_load.h"

#include <algorithm>
#include <mutex>

namespace tarvel::records {
namespace {

int32_t Mod(int64_t value, int64_t n) {
    int64_t m = value % n;
    return static_cast<int32_t>(m < 0 ? m + n : m);
}

class Walk {
  public:
    Walk(AreaReader& reader, const card::RingValues& ring, const std::atomic<bool>& terminated,
         LoadProgress& progress, const RecordSink& sink)
        : reader_(reader),
          n_(ring.RingSlots),
          b_(ring.BeginSlot),
          e_(ring.EndSlot),
          terminated_(terminated),
          progress_(progress),
          sink_(sink) {}

    WalkEnd Run();

  private:
    // Reads slot `cur` into buffer_; a refused or failed read sets LoadFailed.
    void Read(int32_t slot) {
        if (!reader_.ReadSlotServiceSector(slot, buffer_, &isSs_)) {
            progress_.LoadFailed = true;
        }
    }
    bool Failed() const { return progress_.LoadFailed.load(); }
    bool Terminated() const { return terminated_.load(); }
    void Position(int32_t cur) { SetPosition(Mod(int64_t{cur} - b_, n_)); }
    void SetPosition(int32_t position) {
        progress_.LoadPosition = position;
        if (progress_.control) {
            progress_.control->SetProgress(position, progress_.LoadTotal.load());
        }
    }
    WalkEnd Finish() {
        if (!Failed()) {
            SetPosition(progress_.LoadTotal.load());
            return WalkEnd::Finished;
        }
        return WalkEnd::Failed;
    }

    AreaReader& reader_;
    const int64_t n_, b_, e_;
    const std::atomic<bool>& terminated_;
    LoadProgress& progress_;
    const RecordSink& sink_;
    card::ServiceSector buffer_;
    bool isSs_ = false;
};

WalkEnd Walk::Run() {
    progress_.LoadFailed = false;
    progress_.LoadPosition = 0;
    if (n_ <= 0 || b_ >= n_ || e_ >= n_ || n_ > INT32_MAX) {
        // Ring values that do not lie inside the ring would send the walk round forever.
        progress_.LoadTotal = 0;
        progress_.LoadFailed = true;
        return WalkEnd::Failed;
    }
    progress_.LoadTotal = Mod(e_ - b_, n_);
    if (b_ == e_) {
        return Finish();
    }
    int32_t cur = static_cast<int32_t>(b_);
    int32_t step = 1;
    int32_t prev = 1;
    for (;;) {
        // Next record.
        cur = Mod(int64_t{cur} + 1, n_);
        if (Terminated()) {
            return WalkEnd::Terminated;
        }
        Read(cur);
        if (Failed()) {
            return Finish();
        }
        if (!isSs_) {
            if (cur == e_) {
                return Finish();
            }
            // Skip a gap.
            bool found = false;
            step = 1;
            while (step != 0) {
                cur = Mod(int64_t{cur} + step, n_);
                prev = step;
                step = step + step / 2 + 1;
                step = std::min(step, std::min(Mod(e_ - cur, n_), 16));
                if (Terminated()) {
                    return WalkEnd::Terminated;
                }
                Read(cur);
                if (Failed()) {
                    break;
                }
                if (isSs_) {
                    if (prev == 1) {
                        found = true;
                        break;
                    }
                    cur = Mod(int64_t{cur} - prev, n_);
                    step = 1;
                }
                Position(cur);
            }
            if (Failed()) {
                return Finish();
            }
            Position(cur);
            // A record whose first slot is E itself is found with step 0: it still
            // starts a record (the newest one), it does not end the walk.
            if (step == 0 && !found) {
                return Finish();
            }
        }
        // Follow the record.
        TRecord record;
        record.ringSlots = static_cast<int32_t>(n_);
        record.bss_index = cur;
        record.bss = buffer_;
        step = prev = 1;
        bool complete = false;
        for (;;) {
            if (cur == e_) {
                record.ess_index = cur;
                record.ess = buffer_;
                step = 0;
                complete = true;
                break;
            }
            cur = Mod(int64_t{cur} + step, n_);
            prev = step;
            step = step + step / 2 + 1;
            step = std::min(step, Mod(e_ - cur, n_));
            if (Terminated()) {
                return WalkEnd::Terminated;
            }
            Read(cur);
            if (Failed()) {
                break;
            }
            if (!isSs_ || !card::IsNextSlotOfRecord(record.bss, record.bss_index, buffer_, cur,
                                                    static_cast<int32_t>(n_))) {
                cur = Mod(int64_t{cur} - prev, n_);
                step = 1;
                if (prev == 1) {
                    Read(cur);
                    if (Failed() || !isSs_) {
                        progress_.LoadFailed = true;
                        break;
                    }
                    record.ess_index = cur;
                    record.ess = buffer_;
                    complete = true;
                    break;
                }
            }
            Position(cur);
            if (Terminated()) {
                return WalkEnd::Terminated;
            }
            if (step == 0) {
                record.ess_index = cur;
                record.ess = buffer_;
                complete = true;
                break;
            }
        }
        if (Failed() || !complete) {
            return Finish();
        }
        Position(cur);
        if (Terminated()) {
            return WalkEnd::Terminated;
        }
        std::string line = RecordLine(record);
        sink_(std::move(record), std::move(line));
        if (step == 0) {
            return Finish();
        }
    }
}

}  // namespace

WalkEnd WalkRing(AreaReader& reader, const card::RingValues& ring,
                 const std::atomic<bool>& terminated, LoadProgress& progress,
                 const RecordSink& sink) {
    return Walk(reader, ring, terminated, progress, sink).Run();
}

RecListLoadTh::RecListLoadTh(std::unique_ptr<AreaReader> reader, card::RingValues ring,
                             RecordSink sink, base::Job::EndHandler onEnd)
    : reader_(std::move(reader)),
      ring_(ring),
      sink_(std::move(sink)),
      job_(
          "RecListLoadTh", [this](base::JobControl& control) { return Body(control); },
          std::move(onEnd), base::JobPriority::Idle) {}

base::Outcome RecListLoadTh::Body(base::JobControl& control) {
    progress_.control = &control;
    const WalkEnd end = WalkRing(*reader_, ring_, control.StopFlag(), progress_, sink_);
    sectorsRead_ = reader_->SectorsRead();
    switch (end) {
        case WalkEnd::Finished:
            return base::Outcome::Success();
        case WalkEnd::Failed:
            return base::Outcome::Failure(kWalkStoppedText);
        case WalkEnd::Terminated:
            break;
    }
    return base::Outcome::Stop();
}

bool RingHasRecords(const card::ServiceSector& cardSector) {
    return cardSector.rec_end_sectnum() != card::kUnset &&
           cardSector.rec_bgn_sectnum() != cardSector.rec_end_sectnum();
}

RecordList LoadRecordList(const card::Card& card) {
    RecordList list;
    std::mutex mutex;
    RecListLoadTh loader(AreaReader::ForCard(card), card.Ring(),
                         [&](TRecord record, std::string line) {
                             std::lock_guard<std::mutex> lock(mutex);
                             list.records.push_back(std::move(record));
                             list.lines.push_back(std::move(line));
                         });
    loader.Job().WaitForEnd();
    list.LoadFailed = loader.LoadFailed();
    list.sectorsRead = loader.SectorsRead();
    return list;
}

}  // namespace tarvel::records
