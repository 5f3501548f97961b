#include <cstdio>

#include "card/card_status.h"
#include "card/ring_commands.h"
#include "cli/cli_support.h"
#include "media/media_list.h"

namespace tarvel::cli {
namespace {

int Report(const card::CommandOutcome& outcome) {
    PrintMessage(outcome.message, outcome.ok);
    return outcome.ok ? kExitOk : kExitFailed;
}

}  // namespace

int CmdMedia(const Args& args) {
    if (!args.empty()) {
        return Usage("media");
    }
    media::MediaList list = media::ListRemovableDrives();
    for (const auto& message : list.messages) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    for (const auto& line : list.lines) {
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

int CmdInfo(const Args& argsIn) {
    Args args = argsIn;
    int rc = kExitOk;
    auto c = TakeCard(args, "info CARD", &rc);
    if (!c) {
        return rc;
    }
    std::printf("%s\n", card::ShowCardStatus(*c).text.c_str());
    std::printf("%s\n", card::ShowCardUsage(*c, false).text.c_str());
    std::printf("%s\n", card::InformationDumpText(c->Buffer()).c_str());
    return kExitOk;
}

int CmdClear(const Args& argsIn) {
    static const char kUsage[] = "clear CARD [--full] [--yes]";
    Args args = argsIn;
    const bool full = TakeFlag(args, "--full");
    const bool yes = TakeFlag(args, "--yes");
    int rc = kExitOk;
    auto c = TakeCard(args, kUsage, &rc);
    if (!c) {
        return rc;
    }
    if (!CheckRingWritable(*c)) {
        return kExitFailed;
    }
    const std::string question =
        full ? card::ClearCardFullyQuestion(*c) : card::ClearCardQuestion(*c);
    if (!Confirm(question, yes, &rc)) {
        return rc;
    }
    return Report(full ? card::ClearCardFully(*c) : card::ClearCard(*c));
}

int CmdRecover(const Args& argsIn) {
    static const char kUsage[] = "recover CARD [--yes]";
    Args args = argsIn;
    const bool yes = TakeFlag(args, "--yes");
    int rc = kExitOk;
    auto c = TakeCard(args, kUsage, &rc);
    if (!c) {
        return rc;
    }
    if (!CheckRingWritable(*c)) {
        return kExitFailed;
    }
    if (!card::RecoverRecordsAvailable(*c)) {
        std::fprintf(stderr,
                     "tarvel-cli: the ring is not cleared; recovery works only on a cleared "
                     "card\n");
        return kExitFailed;
    }
    if (!Confirm(card::RecoverRecordsQuestion(*c), yes, &rc)) {
        return rc;
    }
    return Report(card::RecoverRecords(*c));
}

}  // namespace tarvel::cli
