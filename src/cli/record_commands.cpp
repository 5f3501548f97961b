#include <cmath>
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
#include "track/track_formats.h"

namespace tarvel::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kNoRecords[] = "No records.";

// Reads the number of --record; nothing, after saying why, when it is not one.
std::optional<int32_t> RecordNumber(const std::string& text) {
    auto n = ParseNumber(text);
    if (!n) {
        std::fprintf(stderr, "tarvel-cli: --record %s: needs a record number from 0 on\n",
                     text.c_str());
    }
    return n;
}

// Record n of the loaded list; nullptr with *exitCode set when there is no such record.
const records::TRecord* PickRecord(const CardRecords& cr, int32_t n, int* exitCode) {
    if (const records::TRecord* record = cr.session->Record(n)) {
        return record;
    }
    if (cr.session->LoadFailed()) {
        PrintWalkStopped();
        *exitCode = kExitFailed;
    } else {
        std::fprintf(stderr, "tarvel-cli: %s: there is no record %d (%d records)\n",
                     cr.card->DriveText().c_str(), n, cr.session->Count());
        *exitCode = kExitUsage;
    }
    return nullptr;
}

// Opens CARD, loads its records and picks record n; nullptr with *exitCode set.
const records::TRecord* OpenRecord(const std::string& path, int32_t n, CardRecords* out,
                                   int* exitCode) {
    if (!OpenCardRecords(path, out, exitCode)) {
        return nullptr;
    }
    return PickRecord(*out, n, exitCode);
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

// The track of `record`, read on the session's job; empty after Ctrl+C.
track::Track ReadRecordTrack(stream::RecordsSession& session, const records::TRecord& record,
                             base::Outcome* outcome) {
    track::Track result;
    base::Job* job = session.StartTrack(record, {}, [&](base::Result<track::Track> r) {
        *outcome = r.outcome;
        result = std::move(r.value).value_or(track::Track{});
    });
    WaitShowingProgress(*job);
    return result;
}

// Where a record was first placed and how far it went; null without a fix.
Json TrackJson(const track::Track& t) {
    const track::TrackSummary s = track::Summarise(t);
    if (!s.first) {
        return {{"firstFix", nullptr}, {"distanceMetres", nullptr}};
    }
    return {{"firstFix",
             {{"time", track::UtcText(s.first->utcMicros)},
              {"latitude", s.first->latitude},
              {"longitude", s.first->longitude}}},
            {"distanceMetres", std::round(s.distanceMetres * 10) / 10}};
}

Json RecordListJson(stream::RecordsSession& session) {
    Json items = Json::array();
    for (int32_t i = 0; i < session.Count() && !Interrupted(); ++i) {
        const records::TRecord& r = session.Records()[static_cast<size_t>(i)];
        const int32_t seconds = records::RecordDurationSeconds(r);
        base::Outcome outcome;
        const Json track = TrackJson(ReadRecordTrack(session, r, &outcome));
        items.push_back({
            {"index", i},
            {"line", session.Lines()[static_cast<size_t>(i)]},
            {"start", StartJson(r.bss)},
            {"durationSeconds", seconds < 0 ? Json(nullptr) : Json(seconds)},
            {"firstSlot", r.bss_index},
            {"slotCount", records::RecordSlotCount(r)},
            {"serial", r.bss.imei_sn()},
            {"firstFix", track["firstFix"]},
            {"distanceMetres", track["distanceMetres"]},
        });
    }
    // A walk that stopped early lists what it found before the stop.
    return {{"records", items}, {"complete", !session.LoadFailed()}};
}

}  // namespace

int CmdList(const ListOptions& o) {
    int rc = kExitOk;
    CardRecords cr;
    if (!OpenCardRecords(o.card, &cr, &rc)) {
        return rc;
    }
    stream::RecordsSession& session = *cr.session;
    if (o.json) {
        StopOnInterrupt();
        std::printf("%s\n", RecordListJson(session).dump(2).c_str());
    } else if (!session.RingHasRecords()) {
        std::printf("%s\n", kNoRecords);
    } else {
        for (int32_t i = 0; i < session.Count(); ++i) {
            std::printf("%d\t%s\n", i, session.Lines()[static_cast<size_t>(i)].c_str());
        }
    }
    return WalkStatus(session.LoadFailed());
}

int CmdDump(const DumpOptions& o) {
    const auto n = RecordNumber(o.record);
    if (!n) {
        return kExitUsage;
    }
    int rc = kExitOk;
    CardRecords cr;
    const records::TRecord* record = OpenRecord(o.card, *n, &cr, &rc);
    if (!record) {
        return rc;
    }
    const card::RingValues ring = cr.card->Ring();
    const std::string text = o.shortDump ? records::ShortDumpText(*record, *n, ring)
                                         : records::FullDumpText(*record, *n, ring);
    std::printf("%s\n", text.c_str());
    return WalkStatus(cr.session->LoadFailed());
}

int CmdBattery(const BatteryOptions& o) {
    const auto n = RecordNumber(o.record);
    if (!n) {
        return kExitUsage;
    }
    int rc = kExitOk;
    CardRecords cr;
    if (!OpenRecord(o.card, *n, &cr, &rc)) {
        return rc;
    }
    base::Job* job = cr.session->StartBatteryExport(*n, o.out, {}, {});
    job->WaitForEnd();
    const base::Outcome outcome = job->Result();
    if (!outcome.Ok()) {
        std::fprintf(stderr, "tarvel-cli: %s\n", outcome.detail.c_str());
        return kExitFailed;
    }
    std::printf("%s\n", outcome.message.c_str());
    return WalkStatus(cr.session->LoadFailed());
}

int CmdTrack(const TrackOptions& o) {
    const auto format = track::TrackFormatNamed(o.format);
    if (!format) {
        std::fprintf(stderr, "tarvel-cli: --format %s: use gpx, kml, geojson or csv\n",
                     o.format.c_str());
        return kExitUsage;
    }
    const auto n = RecordNumber(o.record);
    if (!n) {
        return kExitUsage;
    }
    int rc = kExitOk;
    CardRecords cr;
    const records::TRecord* record = OpenRecord(o.card, *n, &cr, &rc);
    if (!record) {
        return rc;
    }
    StopOnInterrupt();
    base::Outcome outcome;
    const track::Track t = ReadRecordTrack(*cr.session, *record, &outcome);
    if (outcome.IsStopped()) {
        std::fputs("tarvel-cli: stopped\n", stderr);
        return kExitFailed;
    }
    std::fputs(track::TrackDocument(t, *format, card::RecordDateText(record->bss)).c_str(), stdout);
    if (t.Empty()) {
        std::fprintf(stderr, "tarvel-cli: record %d holds no position\n", *n);
    }
    return WalkStatus(cr.session->LoadFailed());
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
    if (n) {
        CardRecords cr;
        const records::TRecord* record = OpenRecord(o.card, *n, &cr, &rc);
        if (!record) {
            return rc;
        }
        std::vector<std::string> lines;
        base::Job* job = cr.session->StartBlockList(
            *record, {}, [&lines](base::Result<std::vector<std::string>> r) {
                lines = std::move(r.value).value_or(std::vector<std::string>{});
            });
        job->WaitForEnd();
        for (const auto& line : lines) {
            std::printf("%s\n", line.c_str());
        }
        return WalkStatus(cr.session->LoadFailed());
    }
    auto c = OpenCardArgument(o.card, &rc);
    if (!c) {
        return rc;
    }
    if (!c->State().MarkedOut) {
        std::fprintf(stderr, "tarvel-cli: %s: the card is not marked out; it holds no records\n",
                     c->DriveText().c_str());
        return kExitFailed;
    }
    auto reader = records::AreaReader::ForCard(*c);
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
    if (!c->State().MarkedOut) {
        std::fprintf(stderr, "tarvel-cli: %s: the card is not marked out; it holds no records\n",
                     c->DriveText().c_str());
        return kExitFailed;
    }
    if (c->ImageMode()) {
        // The records window offers no deletion for a card image.
        std::fprintf(stderr, "tarvel-cli: a card image is read only; nothing was written\n");
        return kExitFailed;
    }
    stream::RecordsSession session(*c);
    session.LoadAll();
    if (session.Count() == 0 && !session.LoadFailed()) {
        std::printf("%s\n", kNoRecords);
        return kExitOk;
    }
    if (session.LoadFailed()) {
        // The newest record is not known: nothing is deleted.
        std::fprintf(stderr, "%s\n", records::kDeleteLastFailed);
        return kExitFailed;
    }
    if (!Confirm(records::kDeleteLastQuestion, o.yes, &rc)) {
        return rc;
    }
    base::Job* job = session.StartDeleteLast({});
    job->WaitForEnd();
    const base::Outcome outcome = job->Result();
    PrintOutcome(outcome);
    return outcome.Ok() ? kExitOk : kExitFailed;
}

}  // namespace tarvel::cli
