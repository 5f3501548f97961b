/*
 * Runs the records of one card, or a fixed list of found records, through background jobs (loader,
 * thumbnails, conversion, position search, delete and read jobs) and applies what they report on
 * the owner's thread through the Poster. Closures that change the list check listGeneration_, so
 * anything an old walk still hands over after StartLoading is dropped. A job that is let go is
 * moved into retired_ with a stop request, and Reap destroys it once it has ended; most starts
 * call Reap first. The batch moves forward only through repeated BatchTick calls, and thumbnails
 * pause while a batch runs or a conversion exists.
 */
#include "stream/records_session.h"

#include <utility>

#include "records/delete_last.h"
#include "records/record_dumps.h"
#include "records/service_views.h"

namespace tarvel::stream {

// found_ stays empty, so every accessor below goes through card_.
RecordsSession::RecordsSession(card::Card& card, base::Poster post, SessionEvents events)
    : card_(&card), post_(std::move(post)), events_(std::move(events)) {}

// card_ stays null: ReadOnly is true, StartDeleteLast refuses, and readers come from found_->area.
RecordsSession::RecordsSession(FoundRecords found, base::Poster post, SessionEvents events)
    : found_(std::move(found)), post_(std::move(post)), events_(std::move(events)) {}

RecordsSession::~RecordsSession() {
    // All jobs are told to stop and the waiting search is dropped before any is destroyed, so no
    // StartSeek begins another.
    RequestStop();
    // Each job ends here, while everything its end handler may touch still exists.
    thumbnails_.reset();
    loader_.reset();
    seek_.reset();
    conversion_.reset();
    jobs_.clear();
    retired_.clear();
}

// Only asks; it does not wait. Clearing pendingSeek_ means a search that is still running will not
// start the next one when it ends.
void RecordsSession::RequestStop() {
    if (thumbnails_) {
        thumbnails_->RequestStop();
    }
    if (loader_) {
        loader_->RequestStop();
    }
    if (seek_) {
        seek_->RequestStop();
    }
    if (conversion_) {
        conversion_->RequestStop();
    }
    for (auto& job : jobs_) {
        job->RequestStop();
    }
    for (Retired& retired : retired_) {
        retired.job->RequestStop();
    }
    pendingSeek_.reset();
}

// The loader, thumbnails and current conversion are not waited for here; they are waited for only
// once they have been retired.
void RecordsSession::WaitForJobs() {
    if (seek_) {
        seek_->WaitForEnd();
    }
    for (auto& job : jobs_) {
        job->WaitForEnd();
    }
    for (Retired& retired : retired_) {
        retired.job->WaitForEnd();
    }
}

card::RingValues RecordsSession::Ring() const {
    // Each constructor sets exactly one of card_ and found_, so one branch always applies.
    return card_ ? card_->Ring() : found_->ring;
}

uint32_t RecordsSession::RingSlots() const {
    return Ring().RingSlots;
}

std::string RecordsSession::OutputDirRefusal(const std::string& dir) const {
    // A card session never refuses; only found records that carry a refuseOutputDir function can.
    if (found_ && found_->refuseOutputDir) {
        return found_->refuseOutputDir(dir);
    }
    return {};
}

std::unique_ptr<records::AreaReader> RecordsSession::NewAreaReader() const {
    return card_ ? records::AreaReader::ForCard(*card_) : found_->area();
}

const records::TRecord* RecordsSession::Record(int32_t index) const {
    // Negative or past-the-end indices give nullptr rather than reaching into records_.
    if (index < 0 || index >= Count()) {
        return nullptr;
    }
    return &records_[static_cast<size_t>(index)];
}

// One count per record, in list order; ConversionBatch plans and advances over these.
std::vector<int32_t> RecordsSession::SlotCounts() const {
    std::vector<int32_t> counts;
    counts.reserve(records_.size());
    for (const records::TRecord& r : records_) {
        counts.push_back(records::RecordSlotCount(r));
    }
    return counts;
}

namespace {

// A bare job is its own job; the search's seek_ takes this overload.
base::Job& JobOf(base::Job& job) {
    return job;
}
// Owners such as the loader, thumbnails and conversion expose their job through Job().
template <class T>
base::Job& JobOf(T& owner) {
    return owner.Job();
}

}  // namespace

template <class T>
void RecordsSession::Retire(std::unique_ptr<T> owner) {
    // A null owner is ignored, so callers can retire a member whether or not it is set.
    if (!owner) {
        return;
    }
    // The job pointer is taken before the move; it stays valid because the owned object itself
    // does not move.
    base::Job& job = JobOf(*owner);
    job.RequestStop();
    // Converting to shared_ptr lets the Retired entry hold any owner type as shared_ptr<void> and
    // still destroy it as T.
    retired_.push_back({std::shared_ptr<T>(std::move(owner)), &job});
}

void RecordsSession::Reap() {
    // Only ended jobs are destroyed; running ones stay until a later Reap or the destructor.
    std::erase_if(retired_, [](const Retired& r) { return r.job->Ended(); });
    std::erase_if(jobs_, [](const auto& job) { return job->Ended(); });
}

// ---------------------------------------------------------------------------------------
// Loading and thumbnails

bool RecordsSession::RingHasRecords() const {
    // A card is checked through its buffer; found records have records when their list is not
    // empty.
    return card_ ? records::RingHasRecords(card_->Buffer()) : !found_->records.empty();
}

void RecordsSession::ListFoundRecords(uint64_t generation) {
    // As a walk would hand them over, so that a front end sees found records as it sees a
    // card's: appended one by one, then the end.
    base::Post(post_, [this, generation] {
        // A StartLoading after this post raised the generation, so this listing is stale.
        if (generation != listGeneration_) {
            return;
        }
        for (size_t i = 0; i < found_->records.size(); ++i) {
            records_.push_back(found_->records[i]);
            // A missing line is padded with an empty string so that lines_ keeps the same length
            // as records_.
            lines_.push_back(i < found_->lines.size() ? found_->lines[i] : std::string());
            if (events_.recordAdded) {
                events_.recordAdded(Count() - 1);
            }
        }
        loading_ = false;
        if (events_.loadEnded) {
            events_.loadEnded(base::Outcome::Success());
        }
    });
}

bool RecordsSession::StartLoading() {
    Reap();
    // Raised before clearing, so records the old loader has already posted but not yet delivered
    // see a mismatch and are dropped.
    ++listGeneration_;
    records_.clear();
    lines_.clear();
    loadFailed_ = false;
    loading_ = false;
    // The old thumbnails and loader are told to stop; what they still post is ignored by
    // generation.
    Retire(std::move(thumbnails_));
    Retire(std::move(loader_));
    // False leaves the list empty and loading_ false, and fires no event.
    if (!RingHasRecords()) {
        return false;
    }
    loading_ = true;
    const uint64_t generation = listGeneration_;
    if (!card_) {
        ListFoundRecords(generation);
        return true;
    }
    // The loader gets its own reader and a copy of the ring; both callbacks run on the loader's
    // thread and only post.
    loader_ = std::make_unique<records::RecListLoadTh>(
        records::AreaReader::ForCard(*card_), card_->Ring(),
        [this, generation](records::TRecord record, std::string line) {
            base::Post(post_, [this, generation, record = std::move(record),
                               line = std::move(line)]() mutable {
                if (generation != listGeneration_) {
                    return;
                }
                records_.push_back(std::move(record));
                lines_.push_back(std::move(line));
                if (events_.recordAdded) {
                    events_.recordAdded(Count() - 1);
                }
            });
        },
        [this, generation](const base::Outcome& outcome) {
            base::Post(post_, [this, generation, outcome] {
                if (generation != listGeneration_) {
                    return;
                }
                loading_ = false;
                // Kept for StartDeleteLast, which passes it to DeleteLastRecord as walkFailed.
                loadFailed_ = outcome.IsFailed();
                if (events_.loadEnded) {
                    events_.loadEnded(outcome);
                }
            });
        });
    return true;
}

base::Outcome RecordsSession::LoadAll() {
    if (!StartLoading()) {
        return base::Outcome::Success();
    }
    // Found records have no loader: their listing was handed to the Poster inside StartLoading.
    if (!loader_) {
        return base::Outcome::Success();
    }
    // Without a Poster the record closures have already run on the job's thread by the time its
    // end is seen.
    loader_->Job().WaitForEnd();
    return loader_->Job().Result();
}

void RecordsSession::StartThumbnails() {
    // Nothing starts while the list is empty or still loading, since the job is given the list as
    // it stands now.
    if (records_.empty() || loading_) {
        return;
    }
    Retire(std::move(thumbnails_));
    // Pictures from a job started before a reload are dropped by this generation.
    const uint64_t generation = listGeneration_;
    thumbnails_ = std::make_unique<ThumbnailsTh>(
        NewAreaReader(), RingSlots(), records_,
        [this, generation](int32_t index, PreviewPicture picture) {
            base::Post(post_, [this, generation, index, picture = std::move(picture)] {
                if (generation == listGeneration_ && events_.thumbnail) {
                    events_.thumbnail(index, picture);
                }
            });
        });
    // The job is paused at once if a batch or conversion is already under way.
    SetThumbnailsPaused();
}

bool RecordsSession::ThumbnailsDone() const {
    // False when no thumbnails job exists.
    return thumbnails_ && thumbnails_->Job().Ended();
}

void RecordsSession::SetThumbnailsPaused() {
    if (thumbnails_) {
        // Pictures never compete with a conversion for the card.
        thumbnails_->SetPaused(batchRunning_ || conversion_ != nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Conversions

bool RecordsSession::PlanBatch(const std::vector<bool>& checked) {
    return batch_.Plan(checked, SlotCounts());
}

bool RecordsSession::StartBatch(std::string outputDir) {
    // A refused directory gives false and leaves every state untouched.
    if (!OutputDirRefusal(outputDir).empty()) {
        return false;
    }
    Reap();
    outputDir_ = std::move(outputDir);
    // No conversion starts here; the first BatchTick starts it.
    batchRunning_ = true;
    SetThumbnailsPaused();
    return true;
}

BatchStep RecordsSession::BatchTick(const std::vector<bool>& checked) {
    BatchStep step;
    // Idle when no batch runs.
    if (!batchRunning_) {
        return step;
    }
    if (const TMovieConvTh* c = conversion_.get()) {
        step.progress = batch_.Progress(true, c->ConvPercent());
        step.index = batch_.ConvIndex;
        const bool failed = c->ConvFailed();
        // Failure wins over done, and done over stopped: a job that ended without failing or
        // finishing counts as Stopped.
        const bool done = !failed && c->ConvDone();
        const bool stopped = !failed && !done && c->Job().Ended();
        if (!failed && !done && !stopped) {
            step.kind = BatchStep::Kind::Converting;
            return step;
        }
        // Copied before EndConversion retires the conversion.
        step.outputs = c->State().OutputFiles();
        step.messages = c->State().Messages();
        const int32_t code = c->ConvError();
        if (failed) {
            step.kind = BatchStep::Kind::Failed;
            step.outcome =
                base::Outcome::Failure(ConversionErrorText(code), code, c->State().FailureDetail());
            batchRunning_ = false;
        } else if (done) {
            // The batch keeps running; the next tick advances to the next ticked record.
            batch_.RecordDone();
            step.kind = BatchStep::Kind::RecordDone;
            step.outcome = base::Outcome::Success();
            step.outcome.code = code;  // a movie left untagged
        } else {
            step.kind = BatchStep::Kind::Stopped;
            step.outcome = base::Outcome::Stop();
            batchRunning_ = false;
        }
        // After RecordDone batchRunning_ is still true, so thumbnails stay paused; after Failed or
        // Stopped they resume.
        EndConversion();
        return step;
    }
    // Between records: progress counts only the finished ones.
    step.progress = batch_.Progress(false, 0);
    const int32_t next = batch_.Advance(checked, SlotCounts());
    // A negative or out-of-range index ends the batch as Finished.
    if (next < 0 || next >= Count()) {
        step.kind = BatchStep::Kind::Finished;
        batchRunning_ = false;
        SetThumbnailsPaused();
        return step;
    }
    Reap();
    conversion_ = std::make_unique<TMovieConvTh>(
        NewAreaReader(), WholeRecordRequest(records_[static_cast<size_t>(next)], outputDir_));
    // The next ticks report Converting until this conversion ends.
    step.kind = BatchStep::Kind::Started;
    step.index = next;
    SetThumbnailsPaused();
    return step;
}

void RecordsSession::StopBatch() {
    // Cleared first so that SetThumbnailsPaused in EndConversion lets the thumbnails run again.
    batchRunning_ = false;
    EndConversion();
}

std::string RecordsSession::StartRangeConversion(int32_t index, const std::string& outputDir,
                                                 int64_t rangeStart, int64_t rangeEnd) {
    const records::TRecord* record = Record(index);
    // Only one conversion at a time; a refused directory starts nothing.
    if (!record || conversion_ || !OutputDirRefusal(outputDir).empty()) {
        return {};
    }
    Reap();
    ConvRequest request = RangeRequest(*record, outputDir, rangeStart, rangeEnd);
    // Copied before the request is moved into the conversion.
    std::string name = request.OutputName;
    conversion_ = std::make_unique<TMovieConvTh>(NewAreaReader(), std::move(request));
    SetThumbnailsPaused();
    return name;
}

void RecordsSession::StopConversion() {
    if (conversion_) {
        // The conversion is kept, so BatchTick can still see its end and report it as Stopped.
        conversion_->RequestStop();
    }
}

void RecordsSession::EndConversion() {
    Retire(std::move(conversion_));
    SetThumbnailsPaused();
}

// ---------------------------------------------------------------------------------------
// The position search

void RecordsSession::ResetPositions() {
    // -1 means nothing has been sought, so the next SeekPosition always runs.
    lastSlot_ = -1;
    lastSixteenth_ = -1;
    lastServiceSector_ = card::ServiceSector{};
    pendingSeek_.reset();
}

bool RecordsSession::SeekPosition(int32_t index, int32_t position, base::Poster post,
                                  std::function<void(PositionFrame)> done) {
    const records::TRecord* record = Record(index);
    const uint32_t n = RingSlots();
    if (!record || n == 0 || position < 0) {
        return false;
    }
    // The position wraps around the ring: bss_index 30, position 5 and 32 slots give slot 3.
    const int64_t slot = (int64_t{record->bss_index} + position) % n;
    // Skipped only when idle and the last search landed at the start of this same slot.
    if (!seek_ && slot == lastSlot_ && lastSixteenth_ == 0) {
        return false;
    }
    // Overwrites any waiting request, so only the latest waits.
    pendingSeek_ = SeekRequest{index, position, std::move(post), std::move(done)};
    // A running search calls StartSeek from its end handler, which picks up this request.
    if (!seek_) {
        StartSeek();
    }
    return true;
}

void RecordsSession::StartSeek() {
    if (!pendingSeek_) {
        return;
    }
    SeekRequest request = std::move(*pendingSeek_);
    pendingSeek_.reset();
    const records::TRecord* found = Record(request.index);
    // After a reload the index may be gone; the request is dropped and done is never called.
    if (!found) {
        return;
    }
    if (!seekArea_) {
        seekArea_ = NewAreaReader();
        // A search steps back a sixteenth of a slot at a time over the slots before the
        // position, a read each: in a slow reader every read costs its fixed time, and key
        // frames some slots apart made a search take seconds. Whole blocks cost one read.
        seekArea_->SetReadAhead(true);
    }
    records::AreaReader* area = seekArea_.get();
    // Copies go into the job so that it never touches the session's list.
    const records::TRecord record = *found;
    const uint32_t ringSlots = RingSlots();
    const int32_t position = request.position;
    // Shared by the job's work and its end handler, which hands it on.
    auto frame = std::make_shared<PositionFrame>();
    seek_ = std::make_unique<base::Job>(
        "position",
        [area, record, ringSlots, position, frame](base::JobControl& control) {
            *frame = FindPositionFrame(*area, record, ringSlots, position, &control.StopFlag());
            return frame->stopped ? base::Outcome::Stop() : base::Outcome::Success();
        },
        [this, frame, post = std::move(request.post),
         done = std::move(request.done)](const base::Outcome&) {
            // The session first, so that the requester sees the battery reading it left.
            base::Post(post_, [this, frame] {
                lastSlot_ = frame->slot;
                lastSixteenth_ = frame->sixteenth;
                if (frame->found && frame->hasServiceSector) {
                    lastServiceSector_ = frame->serviceSector;
                }
                // The search retires itself from its own end handler, then starts whatever request
                // waits.
                Retire(std::move(seek_));
                StartSeek();
            });
            // The requester gets the frame through its own Poster, after the session's closure has
            // been posted.
            base::Post(post, [frame, done] {
                if (done) {
                    done(*frame);
                }
            });
        });
}

// ---------------------------------------------------------------------------------------
// Deleting the newest record and the reading jobs

base::Job* RecordsSession::StartDeleteLast(std::function<void(const base::Outcome&)> done) {
    // Found records lie on a card that is not to be written at all.
    if (!card_ || records_.empty() || loading_ || deleting_ || conversion_ || batchRunning_) {
        return nullptr;
    }
    // The guard above keeps deleting while loading, converting, a batch or another delete is under
    // way.
    Reap();
    deleting_ = true;
    card::Card* card = card_;
    // The newest record is copied now; the job never reads the list.
    const records::TRecord last = records_.back();
    const bool walkFailed = loadFailed_;
    const uint64_t generation = listGeneration_;
    jobs_.push_back(std::make_unique<base::Job>(
        "delete-last",
        [card, last, walkFailed](base::JobControl& control) {
            // A stop requested before the work starts returns Stop without writing the card.
            if (control.StopRequested()) {
                return base::Outcome::Stop();
            }
            return records::DeleteLastRecord(*card, last, walkFailed);
        },
        [this, generation, done = std::move(done)](const base::Outcome& outcome) {
            base::Post(post_, [this, generation, done, outcome] {
                deleting_ = false;
                // The last record is popped only on success and only from the same list; a reload
                // since then has already replaced it.
                if (outcome.Ok() && generation == listGeneration_ && !records_.empty()) {
                    records_.pop_back();
                    lines_.pop_back();
                }
                if (done) {
                    done(outcome);
                }
            });
        }));
    // The pointer stays valid until a Reap after the job has ended.
    return jobs_.back().get();
}

template <class T>
base::Job* RecordsSession::StartReadJob(
    std::string name, std::function<base::Result<T>(records::AreaReader&, base::JobControl&)> work,
    base::Poster post, std::function<void(base::Result<T>)> done) {
    // Each read job gets a reader of its own; the result is shared between the work and the end
    // handler.
    Reap();
    std::shared_ptr<records::AreaReader> area = NewAreaReader();
    auto result = std::make_shared<base::Result<T>>();
    jobs_.push_back(std::make_unique<base::Job>(
        std::move(name),
        [area, result, work = std::move(work)](base::JobControl& control) {
            *result = work(*area, control);
            return result->outcome;
        },
        [result, post = std::move(post), done = std::move(done)](const base::Outcome&) {
            base::Post(post, [result, done] {
                if (done) {
                    // The result is moved to done on the Poster's thread, or at once when the
                    // Poster is empty.
                    done(std::move(*result));
                }
            });
        }));
    return jobs_.back().get();
}

base::Job* RecordsSession::StartBatteryExport(int32_t index, const std::string& directory,
                                              base::Poster post,
                                              std::function<void(base::Outcome)> done) {
    const records::TRecord* found = Record(index);
    // No job starts for a missing record or a refused directory.
    if (!found || !OutputDirRefusal(directory).empty()) {
        return nullptr;
    }
    // The record is copied so later changes to the list do not reach the job.
    const records::TRecord record = *found;
    const uint32_t ringSlots = RingSlots();
    return StartReadJob<bool>(
        "battery export",
        [record, ringSlots, directory](records::AreaReader& area, base::JobControl& control) {
            // The outcome is the export's own.
            return base::Result<bool>{records::WriteBatteryExport(area, record, ringSlots,
                                                                  directory, &control.StopFlag()),
                                      true};
        },
        std::move(post),
        [done = std::move(done)](base::Result<bool> r) {
            if (done) {
                done(std::move(r.outcome));
            }
        });
}

base::Job* RecordsSession::StartBatteryReadings(
    const records::TRecord& record, base::Poster post,
    std::function<void(base::Result<std::vector<records::BatteryReading>>)> done) {
    const uint32_t ringSlots = RingSlots();
    using Readings = std::vector<records::BatteryReading>;
    return StartReadJob<Readings>(
        "battery readings",
        [record, ringSlots](records::AreaReader& area, base::JobControl& control) {
            Readings readings =
                records::BatteryReadings(area, record, ringSlots, &control.StopFlag());
            // A stopped read keeps what it gathered, with a Stop outcome.
            return control.StopRequested()
                       ? base::Result<Readings>{base::Outcome::Stop(), std::move(readings)}
                       : base::Result<Readings>::Of(std::move(readings));
        },
        std::move(post), std::move(done));
}

base::Job* RecordsSession::StartBlockList(
    const records::TRecord& record, base::Poster post,
    std::function<void(base::Result<std::vector<std::string>>)> done) {
    const uint32_t ringSlots = RingSlots();
    using Lines = std::vector<std::string>;
    return StartReadJob<Lines>(
        "block list",
        [record, ringSlots](records::AreaReader& area, base::JobControl& control) {
            Lines lines = records::BlockListLines(area, record, ringSlots, &control.StopFlag());
            return control.StopRequested()
                       ? base::Result<Lines>{base::Outcome::Stop(), std::move(lines)}
                       : base::Result<Lines>::Of(std::move(lines));
        },
        std::move(post), std::move(done));
}

base::Job* RecordsSession::StartTrack(const records::TRecord& record, base::Poster post,
                                      std::function<void(base::Result<track::Track>)> done) {
    const uint32_t ringSlots = RingSlots();
    return StartReadJob<track::Track>(
        "track",
        [record, ringSlots](records::AreaReader& area, base::JobControl& control) {
            // As with the readings, a stop keeps the partial track, marked Stop.
            track::Track track = track::ReadTrack(area, record, ringSlots, &control.StopFlag());
            return control.StopRequested()
                       ? base::Result<track::Track>{base::Outcome::Stop(), std::move(track)}
                       : base::Result<track::Track>::Of(std::move(track));
        },
        std::move(post), std::move(done));
}

}  // namespace tarvel::stream
