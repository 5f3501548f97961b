#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "card/recording_settings.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "records/area_reader.h"
#include "records/delete_last.h"
#include "records/rec_list_load.h"
#include "records/record_dumps.h"
#include "records/service_views.h"

namespace tarvel::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kNoRecords[] = "No records.";
constexpr char kWalkStopped[] =
    "tarvel-cli: the records list stopped early: a slot could not be read or its service "
    "sector is of an unknown version";

// The records window is there only for a marked-out card.
bool CheckMarkedOut(const card::Card& c) {
    if (!c.State().MarkedOut) {
        std::fprintf(stderr, "tarvel-cli: %s: the card is not marked out; it holds no records\n",
                     c.DriveText().c_str());
        return false;
    }
    return true;
}

// Reads the number of --record; nothing, after saying why, when it is not one.
std::optional<int32_t> RecordNumber(const std::string& text) {
    auto n = ParseNumber(text);
    if (!n) {
        std::fprintf(stderr, "tarvel-cli: --record %s: needs a record number from 0 on\n",
                     text.c_str());
    }
    return n;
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

// Opens CARD, loads its records and picks record n; false with *exitCode set.
bool OpenRecord(const std::string& path, int32_t n, CardRecord* out, int* exitCode) {
    out->card = OpenCardArgument(path, exitCode);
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

// A record's start as an ISO 8601 local date and time; null when its fields form none.
Json StartJson(const card::ServiceSector& bss) {
    const int year = 2000 + bss.ye();
    if (!card::IsValidDate(year, bss.mo(), bss.md()) ||
        !card::IsValidTimeOfDay(bss.ho(), bss.mi()) || bss.se() > 59) {
        return nullptr;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, bss.mo(), bss.md(),
                  bss.ho(), bss.mi(), bss.se());
    return text;
}

Json RecordListJson(const records::RecordList& list) {
    Json items = Json::array();
    for (size_t i = 0; i < list.records.size(); ++i) {
        const records::TRecord& r = list.records[i];
        const int32_t seconds = records::RecordDurationSeconds(r);
        items.push_back({
            {"index", i},
            {"line", i < list.lines.size() ? list.lines[i] : records::RecordLine(r)},
            {"start", StartJson(r.bss)},
            {"durationSeconds", seconds < 0 ? Json(nullptr) : Json(seconds)},
            {"firstSlot", r.bss_index},
            {"slotCount", records::RecordSlotCount(r)},
            {"serial", r.bss.imei_sn()},
        });
    }
    // A walk that stopped early lists what it found before the stop.
    return {{"records", items}, {"complete", !list.LoadFailed}};
}

}  // namespace

int CmdList(const ListOptions& o) {
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
    if (!c) {
        return rc;
    }
    if (!CheckMarkedOut(*c)) {
        return kExitFailed;
    }
    records::RecordList list = LoadIfAny(*c);
    if (o.json) {
        std::printf("%s\n", RecordListJson(list).dump(2).c_str());
    } else if (!records::RingHasRecords(c->Buffer())) {
        std::printf("%s\n", kNoRecords);
    } else {
        for (size_t i = 0; i < list.lines.size(); ++i) {
            std::printf("%zu\t%s\n", i, list.lines[i].c_str());
        }
    }
    if (list.LoadFailed) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", kWalkStopped);
        return kExitFailed;
    }
    return kExitOk;
}

int CmdDump(const DumpOptions& o) {
    const auto n = RecordNumber(o.record);
    if (!n) {
        return kExitUsage;
    }
    int rc = kExitOk;
    CardRecord cr;
    if (!OpenRecord(o.card, *n, &cr, &rc)) {
        return rc;
    }
    const std::string text = o.shortDump ? records::ShortDumpText(*cr.record, *n, cr.card->Ring())
                                         : records::FullDumpText(*cr.record, *n, cr.card->Ring());
    std::printf("%s\n", text.c_str());
    return kExitOk;
}

int CmdBattery(const BatteryOptions& o) {
    const auto n = RecordNumber(o.record);
    if (!n) {
        return kExitUsage;
    }
    int rc = kExitOk;
    CardRecord cr;
    if (!OpenRecord(o.card, *n, &cr, &rc)) {
        return rc;
    }
    const records::TRecord* r = cr.record;
    auto reader = records::AreaReader::ForCard(*cr.card);
    const std::string path =
        records::WriteBatteryExport(*reader, *r, cr.card->Ring().RingSlots, o.out);
    if (path.empty()) {
        std::fprintf(stderr, "tarvel-cli: %s: cannot write %s\n", o.out.c_str(),
                     records::BatteryExportName(*r).c_str());
        return kExitFailed;
    }
    std::printf("%s\n", path.c_str());
    return kExitOk;
}

int CmdSlots(const SlotsOptions& o) {
    std::optional<int32_t> n;
    if (o.record) {
        if (o.first || o.count) {
            std::fputs(
                "tarvel-cli: slots --record lists one record's slots; it takes no --first "
                "or --count\n",
                stderr);
            return kExitUsage;
        }
        n = RecordNumber(*o.record);
        if (!n) {
            return kExitUsage;
        }
    }
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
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
        return kExitOk;
    }
    std::printf("%s\n", records::RingSummaryText(c->Ring()).c_str());
    const auto result = records::ServiceSectorList(*reader, c->Ring().RingSlots,
                                                   o.first.value_or("0"), o.count.value_or("128"));
    for (const auto& line : result.lines) {
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

int CmdDeleteLast(const DeleteLastOptions& o) {
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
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
    if (!Confirm(records::kDeleteLastQuestion, o.yes, &rc)) {
        return rc;
    }
    const card::CommandOutcome outcome =
        records::DeleteLastRecord(*c, list.records, &list.lines, list.LoadFailed);
    PrintMessage(outcome.message, outcome.ok);
    return outcome.ok ? kExitOk : kExitFailed;
}

}  // namespace tarvel::cli
