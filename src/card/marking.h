#pragma once
// Marking out a freshly formatted card: placeholder files for the info sectors and the
// recording area, whose directory entries and FAT chains are then rewritten so that the
// area files together cover one contiguous run of clusters. The run's data clusters are
// never written. The work runs as a job that a front end polls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/job.h"
#include "base/outcome.h"
#include "card/card.h"
#include "card/marking_plan.h"
#include "media/fat_writer.h"
#include "media/raw_volume.h"

namespace tarvel::card {

inline constexpr char kMarkingErrorText[] =
    "An error occured during the card marking process!\nPlease format the card using standard "
    "operating system tools!";
inline constexpr char kMarkingDoneText[] = "Card marking is done.";

// Creates the root file `name` ("hc00info.hcf") of 1024 zero bytes. Staged in `fat` until
// its Commit(). False when it cannot be created (an existing file is left alone).
bool CreatePlaceholderFile(media::FatWriter& fat, const std::string& name);

// How the marking's sector writer learns that the kernel holds the volume mounted (a raw
// write would then be refused) and takes the mounts down.
class MountControl {
  public:
    virtual ~MountControl() = default;
    virtual bool Mounted(media::RawVolume& volume) = 0;
    virtual bool Dismount(media::RawVolume& volume) = 0;
};

// The process-wide switches of the marking's sector writer; false at start, never reset
// during the run.
bool AccessDeniedSeen();
bool VolumeDismounted();

// The marking's sector writer on one volume. The first write that meets a mounted volume
// switches the rest of the run into the dismounted mode: the mounts are taken down once,
// every later write goes straight to the volume, and a write with the finish flag pushes
// what was written down to the medium.
class VolumeSectorWriter {
  public:
    explicit VolumeSectorWriter(media::RawVolume& volume) : volume_(volume) {}
    // Writes 512 bytes at volume sector `sector`; sector -1 is the finishing call.
    bool WriteVolumeSector(const uint8_t* buffer, int64_t sector, bool finish);

  private:
    media::RawVolume& volume_;
    bool mountProbed_ = false;
};

// The marking job (CardMarkingTh). It starts running when constructed and ends Done
// ("Card marking is done.") or Failed (the marking error text, the reason in `detail`); a
// front end polls MarkPercent, MarkFailed (first) and MarkDone. A stop request is honoured
// only before the first write: a marking stopped half way would leave a card that is neither
// formatted nor marked out, so once the card is written to, the job runs to its end (it
// writes only the FAT sectors of the chains and a few directory sectors).
class CardMarkingTh {
  public:
    CardMarkingTh(media::RawVolume& volume, const MarkingPlan& plan,
                  base::Job::EndHandler onEnd = {});

    bool MarkDone() const { return job_.Ended() && job_.Result().Ok(); }
    bool MarkFailed() const { return job_.Ended() && job_.Result().IsFailed(); }
    int32_t MarkPercent() const { return job_.Percent(); }
    // Why the marking failed, for logs and the command line; valid once MarkFailed is seen.
    std::string FailureReason() const { return job_.Result().detail; }

    base::Job& Job() { return job_; }
    const base::Job& Job() const { return job_; }
    void RequestStop() { job_.RequestStop(); }

  private:
    base::Outcome Execute(base::JobControl& control);
    base::Outcome Fail(std::string reason);
    void Finish();
    bool WriteClusterChain(uint32_t firstCluster, int64_t size);

    media::RawVolume& volume_;
    const MarkingPlan plan_;
    VolumeSectorWriter writer_;
    std::unique_ptr<media::FatWriter> fat_;
    std::string reason_;  // why a chain could not be written
    base::Job job_;       // last: starts once everything above exists
};

// Whether the main command marks the card out: a real card, freshly formatted.
bool MarkOutAvailable(const Card& card);
// Whether the plan's area fits the data region of the card's volume behind the root
// directory's cluster and the two info files' placeholders, which marking puts first.
bool PlanFitsVolume(const Card& card, const MarkingPlan& plan);
// The plan to offer when the user has not chosen a share: the one at 100 %, or, where that
// area would not fit (a volume of a whole number of GiB leaves no room for the file
// system), the one at the highest lower position whose area fits. Valid is false when no
// position gives one.
MarkingPlan DefaultMarkingPlan(const Card& card);

// "Do you really want to mark out\nthe formatted removable media /dev/sdb1 ?"
std::string MarkOutQuestion(const Card& card);

// After the marking, whatever its outcome: re-read the card, fill the service sector with
// the defaults and the new area's values, write it, re-read the card. Returns whether the
// service sector was written (refused when no info files exist, as after a failure).
bool AfterMarking(Card& card);

// The code of a marking that was done but whose fresh service sector could not be written.
inline constexpr int32_t kServiceSectorNotWritten = 1;

// Runs the marking job on the card's open volume, waiting on it (`progress` receives
// MarkPercent every 100 ms and 100 at the end), then AfterMarking. The card must be a real
// card. Done; or Failed with the marking error text (the reason in `detail`); or, when the
// marking was done but the service sector could not be written, Failed with "Card marking
// is done." and the code kServiceSectorNotWritten.
base::Outcome MarkCard(Card& card, const MarkingPlan& plan,
                       const std::function<void(int32_t)>& progress = {});

// Tests only: the switches back to their start values, and a stand-in for the mount
// handling (nullptr restores the real one).
namespace marking_testing {
void ResetSwitches();
void SetMountControl(MountControl* control);
}  // namespace marking_testing

}  // namespace tarvel::card
