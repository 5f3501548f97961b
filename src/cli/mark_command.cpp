#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "card/marking.h"
#include "cli/cli_support.h"
#include "cli/commands.h"

namespace tarvel::cli {
namespace {

bool ParsePercent(const std::string& text, int* percent) {
    auto value = ParseNumber(text);
    if (!value || *value < 1 || *value > 100) {
        return false;
    }
    *percent = *value;
    return true;
}

}  // namespace

int CmdMark(const MarkOptions& o) {
    int percent = 100;  // where the windows' track bar starts
    if (o.percent && !ParsePercent(*o.percent, &percent)) {
        std::fprintf(stderr, "tarvel-cli: --percent %s: takes a whole number from 1 to 100\n",
                     o.percent->c_str());
        return kExitUsage;
    }
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
    if (!c) {
        return rc;
    }
    if (c->ImageMode()) {
        std::fputs("tarvel-cli: a card image is read only; nothing was written\n", stderr);
        return kExitFailed;
    }
    if (!card::MarkOutAvailable(*c)) {
        std::fputs(c->State().MarkedOut
                       ? "tarvel-cli: the card is marked out already; nothing was written\n"
                       : "tarvel-cli: the card is not a freshly formatted FAT32 volume; format "
                         "it first; nothing was written\n",
                   stderr);
        return kExitFailed;
    }
    if (!c->Volume()->Writable()) {
        std::fprintf(stderr, "tarvel-cli: %s cannot be opened for writing; nothing was written\n",
                     c->DriveText().c_str());
        return kExitFailed;
    }
    const card::MarkingPlan plan = o.percent ? card::PlanForPosition(c->VolumeLength(), percent)
                                             : card::DefaultMarkingPlan(*c);
    if (!plan.Valid) {
        std::fputs(
            "tarvel-cli: the volume is too small for a recording area; nothing was "
            "written\n",
            stderr);
        return kExitFailed;
    }
    std::printf("%s\n", card::PlanLabel(plan).c_str());
    std::fflush(stdout);
    if (!Confirm(card::MarkOutQuestion(*c), o.yes, &rc)) {
        return rc;
    }

    const bool showProgress = ::isatty(STDERR_FILENO) != 0;
    auto progress = [showProgress](int32_t percentDone) {
        if (showProgress) {
            std::fprintf(stderr, "\r%3d%%", static_cast<int>(percentDone));
        }
    };
    const base::Outcome outcome = card::MarkCard(*c, plan, progress);
    if (showProgress) {
        std::fputs("\r    \r", stderr);
    }
    if (outcome.code == card::kServiceSectorNotWritten) {
        // The marking is done; what failed is the fresh service sector after it.
        std::printf("%s\n", outcome.message.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "tarvel-cli: %s\n", outcome.detail.c_str());
        return kExitFailed;
    }
    PrintOutcome(outcome);
    return outcome.Ok() ? kExitOk : kExitFailed;
}

}  // namespace tarvel::cli
