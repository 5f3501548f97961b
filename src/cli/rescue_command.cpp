// tarvel-cli rescue: finds a damaged card's records by their record service sectors, lists
// them or converts them. The card is opened read-only once and read through that descriptor
// for the scan and every conversion.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "rescue/rescue_scan.h"
#include "rescue/rescue_session.h"
#include "stream/movie_conv.h"

namespace tarvel::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kScanStopped[] =
    "tarvel-cli: the rescue scan was stopped; the records found before the stop are shown";

// Runs the scan to its end, with progress and the time left on a terminal; Ctrl+C asks it
// to stop.
base::Outcome Scan(rescue::RescueScanJob& scan) {
    base::Job& job = scan.Job();
    return WaitShowingProgress(job, [&job] {
        const auto left = job.TimeLeft();
        char text[64];
        std::snprintf(text, sizeof text, "scanning %3d%%%s", job.Percent(),
                      left ? (", " + base::MinutesSecondsText(*left) + " left").c_str() : "");
        return std::string(text);
    });
}

Json ResultJson(const rescue::RescueResult& result, bool stopped) {
    Json rings = Json::array();
    for (const rescue::FoundRing& ring : result.rings) {
        rings.push_back({{"firstCardSector", ring.firstCardSector},
                         {"slots", ring.slotCount},
                         {"foundBy", rescue::FoundByText(ring.foundBy)}});
    }
    Json records = Json::array();
    for (size_t i = 0; i < result.records.size(); ++i) {
        const rescue::FoundRecord& found = result.records[i];
        records.push_back({{"index", i},
                           {"line", found.line},
                           {"ring", found.ring},
                           {"bss_index", found.record.bss_index},
                           {"ess_index", found.record.ess_index},
                           {"cardSector", rescue::RecordCardSector(result, found)},
                           {"where", rescue::WhereText(result, found)}});
    }
    return {{"stopped", stopped},
            {"rings", rings},
            {"records", records},
            {"bytesRead", result.figures.bytesRead},
            {"readCalls", result.figures.readCalls},
            {"unreadableSectors", result.figures.unreadableSectors},
            {"sequential", result.figures.sequential}};
}

// A card that could not be read whole may hold records the list lacks: said, and exit 1.
int UnreadableStatus(const rescue::RescueResult& result, const std::string& card) {
    if (result.figures.unreadableSectors == 0) {
        return kExitOk;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "tarvel-cli: %s\n",
                 rescue::UnreadableText(card, result.figures.unreadableSectors).c_str());
    return kExitFailed;
}

void PrintLines(const rescue::RescueResult& result) {
    if (result.records.empty()) {
        std::printf("No records.\n");
    }
    for (size_t i = 0; i < result.records.size(); ++i) {
        const rescue::FoundRecord& found = result.records[i];
        std::printf("%zu\t%s\t%s\n", i, found.line.c_str(),
                    rescue::WhereText(result, found).c_str());
    }
}

// Converts one found record as `convert` does; the movies' paths go to `movies` (and to
// stdout unless the output is JSON).
int Convert(const std::shared_ptr<rescue::RescueDevice>& device, const rescue::RescueResult& result,
            const rescue::FoundRecord& found, const std::string& outputDir, bool json,
            std::vector<std::string>& movies) {
    stream::TMovieConvTh worker(rescue::RingAreaReader(device, result.rings.at(found.ring)),
                                stream::WholeRecordRequest(found.record, outputDir));
    const base::Outcome outcome = WaitShowingProgress(worker.Job());
    const std::vector<std::string> made = worker.State().OutputFiles();
    movies.insert(movies.end(), made.begin(), made.end());
    return ReportConversion(made, worker.State().Messages(), outcome, !json);
}

}  // namespace

int CmdRescue(const RescueOptions& o) {
    std::vector<size_t> wanted;
    for (const std::string& r : o.records) {
        auto index = ParseNumber(r);
        if (!index) {
            std::fprintf(stderr, "tarvel-cli: --record %s: needs a record number from 0 on\n",
                         r.c_str());
            return kExitUsage;
        }
        wanted.push_back(static_cast<size_t>(*index));
    }
    if (!wanted.empty() && !o.out) {
        std::fputs("tarvel-cli: --record names records to convert; it needs --out\n", stderr);
        return kExitUsage;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(o.card, ec);
    if (ec || !std::filesystem::exists(status)) {
        std::fprintf(stderr, "tarvel-cli: %s: no such file or device\n", o.card.c_str());
        return kExitUsage;
    }
    if (std::filesystem::is_directory(status)) {
        std::fprintf(stderr,
                     "tarvel-cli: %s: a card image directory holds no card to rescue; name a "
                     "device or an image file\n",
                     o.card.c_str());
        return kExitUsage;
    }
    std::string outputDir;
    if (o.out) {
        if (!std::filesystem::is_directory(*o.out, ec)) {
            std::fprintf(stderr, "tarvel-cli: %s: no such directory\n", o.out->c_str());
            return kExitUsage;
        }
        outputDir = *o.out;
        if (outputDir.back() != '/') {
            outputDir += '/';
        }
    }
    media::DeviceOpenFailure failure;
    auto device = rescue::RescueDevice::Open(o.card, media::DeviceAccess::AskUDisks2, &failure);
    if (!device) {
        std::fprintf(stderr, "tarvel-cli: %s: cannot open: %s\n", o.card.c_str(),
                     media::DeviceOpenFailureText(failure).c_str());
        return kExitUsage;
    }
    if (o.out && rescue::DirectoryOnCard(*o.out, *device)) {
        std::fprintf(stderr, "tarvel-cli: %s\n", rescue::OutputDirOnCardText(*o.out).c_str());
        return kExitUsage;
    }

    StopOnInterrupt();
    rescue::RescueScanJob scan(device);
    const base::Outcome outcome = Scan(scan);
    const rescue::RescueResult result = scan.Result();
    if (outcome.IsFailed()) {
        std::fprintf(stderr, "tarvel-cli: %s: %s\n", o.card.c_str(), outcome.message.c_str());
        return kExitFailed;
    }
    const bool stopped = outcome.IsStopped();
    // A stopped scan converts nothing: the stop was asked for.
    if (!o.out || stopped) {
        if (o.json) {
            std::printf("%s\n", ResultJson(result, stopped).dump(2).c_str());
        } else {
            PrintLines(result);
        }
        if (stopped) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", kScanStopped);
            return kExitFailed;
        }
        return UnreadableStatus(result, o.card);
    }

    if (wanted.empty()) {
        for (size_t i = 0; i < result.records.size(); ++i) {
            wanted.push_back(i);
        }
    }
    for (size_t index : wanted) {
        if (index >= result.records.size()) {
            std::fprintf(stderr, "tarvel-cli: there is no record %zu (the rescue found %zu)\n",
                         index, result.records.size());
            return kExitUsage;
        }
    }
    if (result.records.empty() && !o.json) {
        std::printf("No records.\n");
        return kExitOk;
    }
    std::vector<std::string> movies;
    int rc = kExitOk;
    for (size_t index : wanted) {
        rc = Convert(device, result, result.records[index], outputDir, o.json, movies);
        if (rc != kExitOk) {
            break;
        }
    }
    if (o.json) {
        Json doc = ResultJson(result, false);
        doc["movies"] = movies;
        std::printf("%s\n", doc.dump(2).c_str());
    }
    return rc != kExitOk ? rc : UnreadableStatus(result, o.card);
}

}  // namespace tarvel::cli
