#pragma once
// What the tarvel-cli commands share: opening CARD, reading numbers and confirmations.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/job.h"
#include "card/card.h"
#include "cli/commands.h"
#include "records/rec_list_load.h"
#include "stream/records_session.h"

namespace tarvel::cli {

// Every command that walks the records reports a walk that stopped early with the walk's
// text and the failure status.
inline void PrintWalkStopped() {
    std::fflush(stdout);
    std::fprintf(stderr, "tarvel-cli: %s\n", records::kWalkStoppedText);
}

// The status of a command that walked the records once its output is out: a stopped walk
// is reported after what was found, and fails the command.
inline int WalkStatus(bool loadFailed) {
    if (!loadFailed) {
        return kExitOk;
    }
    PrintWalkStopped();
    return kExitFailed;
}

// A card with its records session, the list loaded (records::RingHasRecords: else empty).
struct CardRecords {
    std::unique_ptr<card::Card> card;
    std::unique_ptr<stream::RecordsSession> session;
};
// Opens CARD, checks that it is marked out and loads its records list; false with *exitCode
// set (after saying why) otherwise.
bool OpenCardRecords(const std::string& path, CardRecords* out, int* exitCode);

// Ctrl+C and SIGTERM become a stop request for the long work that follows.
void StopOnInterrupt();
// Whether Ctrl+C or SIGTERM came since StopOnInterrupt.
bool Interrupted();

// Waits for `job` to end, showing `status()` on a terminal ten times a second (the job's
// percentage when none is given). After Ctrl+C it calls `stop` at each look, so the work
// ends as a stopped one.
base::Outcome WaitShowingProgress(const base::Job& job, const std::function<std::string()>& status,
                                  const std::function<void()>& stop);
// The same, where Ctrl+C is the job's own stop request.
base::Outcome WaitShowingProgress(base::Job& job, const std::function<std::string()>& status = {});

// How every converting command ends a conversion: the movies' paths on stdout (unless
// `printMovies` is off), the finishing step's complaints, then on stderr "Conversion
// interrupted!" for a stopped one, the failure's text, or a movie left without its tag.
// Returns the exit code.
int ReportConversion(const std::vector<std::string>& movies,
                     const std::vector<std::string>& messages, const base::Outcome& outcome,
                     bool printMovies = true);

// Opens CARD as the windows would: a directory is a card image (it must hold
// hc00info.hcf), a file or device must hold a FAT volume. On bad input prints the reason
// and returns nullptr with *exitCode set.
std::unique_ptr<card::Card> OpenCardArgument(const std::string& path, int* exitCode);

// Commands that change the ring need a marked-out real card: prints why not and returns
// false otherwise.
bool CheckRingWritable(const card::Card& card);

// A whole number from 0 on, in decimal ("12"); nothing for anything else.
std::optional<int32_t> ParseNumber(const std::string& text);

// Asks `question` on a terminal; without one, only --yes agrees. *exitCode is set to the
// usage code when no answer could be had.
bool Confirm(const std::string& question, bool yes, int* exitCode);

// Prints a command's message: to stdout when it reports success, else to stderr.
void PrintMessage(const card::Message& message, bool ok);
// Prints an outcome's message the same way, and its detail after it on stderr.
void PrintOutcome(const base::Outcome& outcome);

}  // namespace tarvel::cli
