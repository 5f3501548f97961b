#include <cstdio>
#include <nlohmann/json.hpp>

#include "card/card_status.h"
#include "card/ring_commands.h"
#include "cli/cli_support.h"
#include "media/media_list.h"
#include "rescue/rescue_scan.h"

namespace tarvel::cli {
namespace {

using Json = nlohmann::ordered_json;

int Report(const base::Outcome& outcome) {
    PrintOutcome(outcome);
    return outcome.Ok() ? kExitOk : kExitFailed;
}

void PrintJson(const Json& doc) {
    std::printf("%s\n", doc.dump(2).c_str());
}

std::string FileSystemName(media::FatType type) {
    switch (type) {
        case media::FatType::Fat12:
            return "FAT12";
        case media::FatType::Fat16:
            return "FAT16";
        case media::FatType::Fat32:
            return "FAT32";
    }
    return "";
}

const char* StateName(card::CardStateKind state) {
    switch (state) {
        case card::CardStateKind::MarkedOut:
            return "marked out";
        case card::CardStateKind::NotMarkedOut:
            return "not marked out";
        case card::CardStateKind::NotFormatted:
            return "not formatted";
        case card::CardStateKind::Damaged:
            return "damaged";
        case card::CardStateKind::NotCardImage:
            return "not a card image";
    }
    return "";
}

// Sector numbers and the label as the program prints them: signed 32-bit (-1 is unset).
int32_t Signed(uint32_t v) {
    return static_cast<int32_t>(v);
}

Json InfoJson(const card::Card& c) {
    const card::CardStatusView status = card::ShowCardStatus(c);
    const card::CardUsageView usage = card::ShowCardUsage(c, false);
    const card::ServiceSector& ss = c.Buffer();
    const card::RingValues ring = c.Ring();
    Json doc;
    doc["card"] = c.DriveText();
    doc["image"] = c.ImageMode();
    doc["state"] = StateName(status.state);
    doc["volumeBytes"] = c.TotalSectors() * 512;
    doc["areaBytes"] = usage.marked ? Json(usage.areaSectors * 512) : Json(nullptr);
    doc["occupiedBytes"] = usage.marked ? Json(usage.occupiedSectors * 512) : Json(nullptr);
    doc["ring"] = {
        {"rec_bgn_sectnum", Signed(ss.rec_bgn_sectnum())},
        {"rec_end_sectnum", Signed(ss.rec_end_sectnum())},
        {"rsr_sectnum", Signed(ss.rsr_sectnum())},
        {"N_sectors_in_rsr", ss.N_sectors_in_rsr()},
        {"RingSlots", ring.RingSlots},
        {"BeginSlot", ring.BeginSlot},
        {"EndSlot", ring.EndSlot},
        {"serv_label_number", Signed(ss.serv_label_number())},
        {"recstate", card::RecStateText(ss.recstate())},
    };
    return doc;
}

}  // namespace

int CmdMedia(const MediaOptions& o) {
    media::MediaList list = media::ListRemovableDrives();
    for (const auto& message : list.messages) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    if (o.json) {
        Json media = Json::array();
        for (const media::MediaProbe& p : list.probes) {
            media.push_back({{"path", p.path},
                             {"size", p.volumeLength},
                             {"fileSystem", FileSystemName(p.type)},
                             {"formatted", p.volumeEmpty}});
        }
        PrintJson({{"media", media}});
        return kExitOk;
    }
    for (const auto& line : list.lines) {
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

int CmdInfo(const InfoOptions& o) {
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
    if (!c) {
        return rc;
    }
    // A card whose files cannot all be read is shown as the window shows it, and fails.
    const int shown = card::StateOf(*c) == card::CardStateKind::Damaged ? kExitFailed : kExitOk;
    // A card whose marking was lost may still hold records; a few stretches tell.
    const bool outside = rescue::RecordsOutsideMarking(*c);
    if (o.json) {
        Json doc = InfoJson(*c);
        doc["recordsOutsideMarking"] = outside;
        PrintJson(doc);
        return shown;
    }
    std::printf("%s\n", card::ShowCardStatus(*c).text.c_str());
    std::printf("%s\n", card::ShowCardUsage(*c, false).text.c_str());
    std::printf("%s\n", card::InformationDumpText(c->Buffer()).c_str());
    if (outside) {
        std::printf("%s\n", rescue::kRecordsOutsideMarkingText);
    }
    return shown;
}

int CmdClear(const ClearOptions& o) {
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
    if (!c) {
        return rc;
    }
    if (!CheckRingWritable(*c)) {
        return kExitFailed;
    }
    const std::string question =
        o.full ? card::ClearCardFullyQuestion(*c) : card::ClearCardQuestion(*c);
    if (!Confirm(question, o.yes, &rc)) {
        return rc;
    }
    return Report(o.full ? card::ClearCardFully(*c) : card::ClearCard(*c));
}

int CmdRecover(const RecoverOptions& o) {
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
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
    if (!Confirm(card::RecoverRecordsQuestion(*c), o.yes, &rc)) {
        return rc;
    }
    return Report(card::RecoverRecords(*c));
}

}  // namespace tarvel::cli
