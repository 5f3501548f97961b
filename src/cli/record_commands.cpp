#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "records/area_reader.h"
#include "records/delete_last.h"
#include "records/rec_list_load.h"
#include "records/record_dumps.h"
#include "records/service_views.h"

namespace tarvel::cli {
namespace {

constexpr char kNoRecords[] = "No records.";

// The records window is there only for a marked-out card.
bool CheckMarkedOut(const card::Card& c) {
    if (!c.State().MarkedOut) {
        std::fprintf(stderr, "tarvel-cli: %s: the card is not marked out; it holds no records\n",
                     c.DriveText().c_str());
        return false;
    }
    return true;
}

// Reads --record N and loads the list; the record's index, or -1 with *exitCode set.
int32_t TakeRecord(Args& args, const char* usage, bool required, int* exitCode,
                   std::optional<int32_t>* number) {
    bool missing = false;
    auto text = TakeOption(args, "--record", &missing);
    if (missing || (required && !text)) {
        *exitCode = Usage(usage);
        return -1;
    }
    if (text) {
        *number = ParseNumber(*text);
        if (!*number) {
            std::fprintf(stderr, "tarvel-cli: --record needs a record number from 0 on\n");
            *exitCode = kExitUsage;
            return -1;
        }
    }
    return 0;
}

// Loads the records list and picks record N of it; nullptr with *exitCode set when there is
// no such record.
const records::TRecord* PickRecord(const card::Card& c, const records::RecordList& list, int32_t n,
                                   int* exitCode) {
    if (static_cast<size_t>(n) < list.records.size()) {
        return &list.records[static_cast<size_t>(n)];
    }
    if (list.LoadFailed) {
        std::fprintf(stderr, "%s\n", kWalkStopped);
        *exitCode = kExitFailed;
    } else {
        std::fprintf(stderr, "tarvel-cli: %s: there is no record %d (%zu records)\n",
                     c.DriveText().c_str(), n, list.records.size());
        *exitCode = kExitUsage;
    }
    return nullptr;
}

records::RecordList LoadIfAny(const card::Card& c) {
    if (!records::RingHasRecords(c.Buffer())) {
        return {};
    }
    return records::LoadRecordList(c);
}

// A marked-out card with its records list and record N of it.
struct CardRecord {
    std::unique_ptr<card::Card> card;
    records::RecordList list;
    const records::TRecord* record = nullptr;
};

// Takes CARD, loads its records and picks record n; false with *exitCode set.
bool OpenRecord(Args& args, const char* usage, int32_t n, CardRecord* out, int* exitCode) {
    out->card = TakeCard(args, usage, exitCode);
    if (!out->card) {
        return false;
    }
    if (!CheckMarkedOut(*out->card)) {
        *exitCode = kExitFailed;
        return false;
    }
    out->list = LoadIfAny(*out->card);
    out->record = PickRecord(*out->card, out->list, n, exitCode);
    return out->record != nullptr;
}

}  // namespace

int CmdList(const Args& argsIn) {
    Args args = argsIn;
    int rc = kExitOk;
    auto c = TakeCard(args, "list CARD", &rc);
    if (!c) {
        return rc;
    }
    if (!CheckMarkedOut(*c)) {
        return kExitFailed;
    }
    if (!records::RingHasRecords(c->Buffer())) {
        std::printf("%s\n", kNoRecords);
        return kExitOk;
    }
    records::RecordList list = records::LoadRecordList(*c);
    for (size_t i = 0; i < list.lines.size(); ++i) {
        std::printf("%zu\t%s\n", i, list.lines[i].c_str());
    }
    if (list.LoadFailed) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", kWalkStopped);
        return kExitFailed;
    }
    return kExitOk;
}

int CmdDump(const Args& argsIn) {
    static const char kUsage[] = "dump CARD --record N [--short]";
    Args args = argsIn;
    const bool shortDump = TakeFlag(args, "--short");
    int rc = kExitOk;
    std::optional<int32_t> n;
    if (TakeRecord(args, kUsage, true, &rc, &n) < 0) {
        return rc;
    }
    CardRecord cr;
    if (!OpenRecord(args, kUsage, *n, &cr, &rc)) {
        return rc;
    }
    const std::string text = shortDump ? records::ShortDumpText(*cr.record, *n, cr.card->Ring())
                                       : records::FullDumpText(*cr.record, *n, cr.card->Ring());
    std::printf("%s\n", text.c_str());
    return WalkStatus(cr.list.LoadFailed);
}

int CmdBattery(const Args& argsIn) {
    static const char kUsage[] = "battery CARD --record N --out DIR";
    Args args = argsIn;
    bool missing = false;
    auto out = TakeOption(args, "--out", &missing);
    int rc = kExitOk;
    if (missing || !out) {
        return Usage(kUsage);
    }
    std::optional<int32_t> n;
    if (TakeRecord(args, kUsage, true, &rc, &n) < 0) {
        return rc;
    }
    CardRecord cr;
    if (!OpenRecord(args, kUsage, *n, &cr, &rc)) {
        return rc;
    }
    const records::TRecord* r = cr.record;
    auto reader = records::AreaReader::ForCard(*cr.card);
    const std::string path =
        records::WriteBatteryExport(*reader, *r, cr.card->Ring().RingSlots, *out);
    if (path.empty()) {
        std::fprintf(stderr, "tarvel-cli: %s: cannot write %s\n", out->c_str(),
                     records::BatteryExportName(*r).c_str());
        return kExitFailed;
    }
    std::printf("%s\n", path.c_str());
    return WalkStatus(cr.list.LoadFailed);
}

int CmdSlots(const Args& argsIn) {
    static const char kUsage[] = "slots CARD [--first F] [--count C] | slots CARD --record N";
    Args args = argsIn;
    bool missing = false;
    auto first = TakeOption(args, "--first", &missing);
    auto count = TakeOption(args, "--count", &missing);
    int rc = kExitOk;
    std::optional<int32_t> n;
    if (missing || TakeRecord(args, kUsage, false, &rc, &n) < 0) {
        return missing ? Usage(kUsage) : rc;
    }
    if (n && (first || count)) {
        return Usage(kUsage);
    }
    auto c = TakeCard(args, kUsage, &rc);
    if (!c) {
        return rc;
    }
    if (!CheckMarkedOut(*c)) {
        return kExitFailed;
    }
    auto reader = records::AreaReader::ForCard(*c);
    if (n) {
        records::RecordList list = LoadIfAny(*c);
        const records::TRecord* r = PickRecord(*c, list, *n, &rc);
        if (!r) {
            return rc;
        }
        for (const auto& line : records::BlockListLines(*reader, *r, c->Ring().RingSlots)) {
            std::printf("%s\n", line.c_str());
        }
        return WalkStatus(list.LoadFailed);
    }
    std::printf("%s\n", records::RingSummaryText(c->Ring()).c_str());
    const auto result = records::ServiceSectorList(*reader, c->Ring().RingSlots,
                                                   first.value_or("0"), count.value_or("128"));
    for (const auto& line : result.lines) {
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

int CmdDeleteLast(const Args& argsIn) {
    static const char kUsage[] = "delete-last CARD [--yes]";
    Args args = argsIn;
    const bool yes = TakeFlag(args, "--yes");
    int rc = kExitOk;
    auto c = TakeCard(args, kUsage, &rc);
    if (!c) {
        return rc;
    }
    if (!CheckMarkedOut(*c)) {
        return kExitFailed;
    }
    if (c->ImageMode()) {
        // The records window offers no deletion for a card image.
        std::fprintf(stderr, "tarvel-cli: a card image is read only; nothing was written\n");
        return kExitFailed;
    }
    if (!records::RingHasRecords(c->Buffer())) {
        std::printf("%s\n", kNoRecords);
        return kExitOk;
    }
    records::RecordList list = records::LoadRecordList(*c);
    if (list.records.empty() && !list.LoadFailed) {
        std::printf("%s\n", kNoRecords);
        return kExitOk;
    }
    if (list.LoadFailed) {
        PrintMessage({card::DialogKind::Error, records::kDeleteLastFailed}, false);
        return kExitFailed;
    }
    if (!Confirm(records::kDeleteLastQuestion, yes, &rc)) {
        return rc;
    }
    const card::CommandOutcome outcome =
        records::DeleteLastRecord(*c, list.records, &list.lines, list.LoadFailed);
    PrintMessage(outcome.message, outcome.ok);
    return outcome.ok ? kExitOk : kExitFailed;
}

}  // namespace tarvel::cli
