#pragma once
// What both front ends do with the records of one opened card, in one place: the loader and
// the descriptor list it fills, the thumbnails, the batch conversion and the current
// conversion, the preview's position search, deleting the newest record, the battery export
// and readings, and the block list. The records windows are views of a session; tarvel-cli
// runs the same session and waits on its jobs.
//
// Threads: a session belongs to the thread that made it (the owner). Every job reports
// through the Poster given at construction, which runs closures on the owner's thread, in
// order; the list and every notification change only there. A front end without an event
// loop gives no Poster: closures then run at once on the job's thread, and the front end
// reads what they changed only after waiting for the job's end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/outcome.h"
#include "card/card.h"
#include "records/area_reader.h"
#include "records/battery.h"
#include "records/conversion_batch.h"
#include "records/rec_list_load.h"
#include "records/record.h"
#include "stream/movie_conv.h"
#include "stream/preview_picture.h"
#include "stream/range.h"
#include "stream/thumbnails.h"
#include "track/track.h"

namespace tarvel::stream {

// What a tick of the batch conversion did.
struct BatchStep {
    enum class Kind {
        Idle,        // no batch runs
        Converting,  // a record is being converted
        Started,     // the conversion of record `index` began
        RecordDone,  // record `index` is converted (its line loses its check)
        Failed,      // its conversion failed (`outcome`: the text and code); the batch is over
        Stopped,     // its conversion ended on a stop request; the batch is over
        Finished,    // every ticked record is converted; the batch is over
    } kind = Kind::Idle;
    int32_t index = -1;
    int32_t progress = 0;  // 0..100 over the whole batch
    // RecordDone, Failed, Stopped: how the conversion ended, the movies it made and the
    // finishing step's complaints.
    base::Outcome outcome;
    std::vector<std::string> outputs;
    std::vector<std::string> messages;
};

// Records found on a card without its marking (the rescue's), all in one ring: the list is
// fixed, the card is read only through the readers `area` makes, and nothing is ever written
// to it.
struct FoundRecords {
    card::RingValues ring;  // the ring the records lie in (its slot count, no bounds)
    std::vector<records::TRecord> records;
    std::vector<std::string> lines;  // line i belongs to record i
    // A new reader of the ring's area, for one job; called on the owner's thread.
    std::function<std::unique_ptr<records::AreaReader>()> area;
    // Why the movies and exports may not go to `dir` (it lies on the card), or empty.
    std::function<std::string(const std::string& dir)> refuseOutputDir;
};

// Notifications of the list, on the owner's thread.
struct SessionEvents {
    // Records()[index] and Lines()[index] were appended, together.
    std::function<void(int32_t index)> recordAdded;
    // The loader ended, after its last record was appended.
    std::function<void(const base::Outcome&)> loadEnded;
    // The thumbnail of record `index`.
    std::function<void(int32_t index, PreviewPicture picture)> thumbnail;
};

class RecordsSession {
  public:
    // `card` outlives the session.
    RecordsSession(card::Card& card, base::Poster post = {}, SessionEvents events = {});
    // A read-only session over found records: StartLoading lists them, nothing is deleted.
    RecordsSession(FoundRecords found, base::Poster post = {}, SessionEvents events = {});
    // Stops every job and waits for them to end.
    ~RecordsSession();
    RecordsSession(const RecordsSession&) = delete;
    RecordsSession& operator=(const RecordsSession&) = delete;

    // Asks every job to stop without waiting; a front end that must not wait then hands the
    // session to a thread that destroys it.
    void RequestStop();
    // Waits until every job let go of, every search and every reading or writing job has
    // ended (tests, and front ends that must see what those jobs made).
    void WaitForJobs();

    // The card, or nullptr for found records.
    card::Card* CardObject() { return card_; }
    // Found records: the card is never written through the session.
    bool ReadOnly() const { return card_ == nullptr; }
    // The ring the records lie in, as the service dumps show it.
    card::RingValues Ring() const;
    uint32_t RingSlots() const;
    // Why the movies or a battery export may not go to `dir`, or empty when they may; the
    // conversions and the export refuse such a directory themselves too.
    std::string OutputDirRefusal(const std::string& dir) const;

    // The descriptor list: line i belongs to record i.
    const std::vector<records::TRecord>& Records() const { return records_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    int32_t Count() const { return static_cast<int32_t>(records_.size()); }
    // Record `index`, or nullptr when there is none.
    const records::TRecord* Record(int32_t index) const;

    // Loading. StartLoading clears the list and starts the loader; false (nothing started)
    // when the ring holds nothing to walk. Found records are listed anew through the Poster,
    // without a loader.
    bool RingHasRecords() const;
    bool StartLoading();
    const records::RecListLoadTh* Loader() const { return loader_.get(); }
    // From StartLoading until the loader's end has been handed over.
    bool Loading() const { return loading_; }
    // The last walk stopped early (LoadFailed).
    bool LoadFailed() const { return loadFailed_; }
    // The whole walk at once, for a front end without a Poster: Done, or the walk's failure
    // (what was found before stays listed).
    base::Outcome LoadAll();

    // The thumbnails of the list as it stands; paused while a conversion runs.
    void StartThumbnails();
    bool ThumbnailsDone() const;

    // The batch conversion. PlanBatch counts the ticked lines (false: none); StartBatch
    // starts the batch into `outputDir` (ending with '/'; false, nothing started, when
    // OutputDirRefusal refuses it); BatchTick runs one step of it
    // (the windows' 1000 ms timer); StopBatch interrupts it (the conversion is told to stop
    // and let go; movies finished before stay).
    bool PlanBatch(const std::vector<bool>& checked);
    bool StartBatch(std::string outputDir);
    BatchStep BatchTick(const std::vector<bool>& checked);
    void StopBatch();
    bool BatchRunning() const { return batchRunning_; }
    const records::ConversionBatch& Batch() const { return batch_; }
    const std::string& OutputDir() const { return outputDir_; }

    // The current conversion: the batch's record or the preview's range.
    const TMovieConvTh* Conversion() const { return conversion_.get(); }
    // Converts the stretch of record `index` between two sectors (RangeEnd 0: to its end)
    // into `outputDir` under the next free "DATE_nnn" name, which it returns; empty when
    // there is no such record, a conversion runs or the directory is refused.
    std::string StartRangeConversion(int32_t index, const std::string& outputDir,
                                     int64_t rangeStart, int64_t rangeEnd);
    // Asks the current conversion to stop, keeping it until its end is seen.
    void StopConversion();
    // Lets the current conversion go (told to stop when it has not ended).
    void EndConversion();

    // The preview's position search. ResetPositions starts a showing (no position sought).
    // SeekPosition looks for the key frame of `position` in record `index` on a job and
    // hands the result to `done` through `post`; false when nothing is to be done (the
    // position is the place last sought). While a search runs, a new one waits and only the
    // latest waiting one is made. Needs a Poster that runs on the owner's thread.
    void ResetPositions();
    bool SeekPosition(int32_t index, int32_t position, base::Poster post,
                      std::function<void(PositionFrame)> done);
    bool Seeking() const { return seek_ != nullptr; }
    // The record service sector of the last key frame found (the battery line).
    const card::ServiceSector& LastServiceSector() const { return lastServiceSector_; }

    // Deleting the newest record (it writes the card): the outcome reaches `done` on the
    // owner's thread after the list has lost its last record on success. Nullptr when
    // nothing is to be deleted, the list is busy (loading, converting, deleting) or the
    // session is read-only.
    base::Job* StartDeleteLast(std::function<void(const base::Outcome&)> done);
    bool Deleting() const { return deleting_; }

    // Jobs that only read the card; `done` gets their end through `post` (empty: at once,
    // on the job's thread). The battery export of record `index` into `directory`: its path
    // as the message when Done; nullptr when OutputDirRefusal refuses the directory.
    base::Job* StartBatteryExport(int32_t index, const std::string& directory, base::Poster post,
                                  std::function<void(base::Outcome)> done);
    base::Job* StartBatteryReadings(
        const records::TRecord& record, base::Poster post,
        std::function<void(base::Result<std::vector<records::BatteryReading>>)> done);
    base::Job* StartBlockList(const records::TRecord& record, base::Poster post,
                              std::function<void(base::Result<std::vector<std::string>>)> done);
    // The positions of every slot of `record`: one record service sector a slot.
    base::Job* StartTrack(const records::TRecord& record, base::Poster post,
                          std::function<void(base::Result<track::Track>)> done);

  private:
    template <class T>
    base::Job* StartReadJob(
        std::string name,
        std::function<base::Result<T>(records::AreaReader&, base::JobControl&)> work,
        base::Poster post, std::function<void(base::Result<T>)> done);
    // Lets a job go: it is told to stop and destroyed once it has ended.
    template <class T>
    void Retire(std::unique_ptr<T> owner);
    void Reap();
    void StartSeek();
    void SetThumbnailsPaused();
    std::vector<int32_t> SlotCounts() const;
    // A reader of the area for one job: the card's, or the found records' ring.
    std::unique_ptr<records::AreaReader> NewAreaReader() const;
    void ListFoundRecords(uint64_t generation);

    card::Card* card_ = nullptr;
    std::optional<FoundRecords> found_;
    base::Poster post_;
    SessionEvents events_;

    std::vector<records::TRecord> records_;
    std::vector<std::string> lines_;
    uint64_t listGeneration_ = 0;  // a new walk ignores what an old one still hands over
    bool loading_ = false;
    bool loadFailed_ = false;
    bool deleting_ = false;

    records::ConversionBatch batch_;
    bool batchRunning_ = false;
    std::string outputDir_;

    // The position search: one job at a time, over one reader of its own.
    struct SeekRequest {
        int32_t index = -1;
        int32_t position = 0;
        base::Poster post;
        std::function<void(PositionFrame)> done;
    };
    std::unique_ptr<records::AreaReader> seekArea_;
    std::optional<SeekRequest> pendingSeek_;
    int64_t lastSlot_ = -1;
    int32_t lastSixteenth_ = -1;
    card::ServiceSector lastServiceSector_;

    std::unique_ptr<records::RecListLoadTh> loader_;
    std::unique_ptr<ThumbnailsTh> thumbnails_;
    std::unique_ptr<TMovieConvTh> conversion_;
    std::unique_ptr<base::Job> seek_;
    // Jobs let go of or running on their own: ended ones are destroyed at the next start.
    struct Retired {
        std::shared_ptr<void> owner;
        base::Job* job;
    };
    std::vector<Retired> retired_;
    std::vector<std::unique_ptr<base::Job>> jobs_;
};

}  // namespace tarvel::stream
