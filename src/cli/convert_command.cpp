#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli/cli_support.h"
#include "records/rec_list_load.h"
#include "stream/movie_conv.h"
#include "stream/range.h"

namespace tarvel::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
}

// Runs one conversion to its end, with progress on a terminal. Returns the exit code.
int Convert(const card::Card& card, stream::ConvRequest request) {
    stream::TMovieConvTh worker(records::AreaReader::ForCard(card), std::move(request));
    const bool progress = ::isatty(STDERR_FILENO);
    // Progress ten times a second; the end is seen the moment it comes.
    while (!interrupted && !worker.WaitForEnd(std::chrono::milliseconds(100))) {
        if (progress) {
            std::fprintf(stderr, "\r%3d%%", worker.ConvPercent.load());
        }
    }
    if (progress) {
        std::fprintf(stderr, "\r    \r");
    }
    worker.Terminate();
    for (const auto& path : worker.State().OutputFiles()) {
        std::printf("%s\n", path.c_str());
    }
    std::fflush(stdout);
    for (const auto& message : worker.State().Messages()) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    if (interrupted && !worker.ConvDone) {
        std::fprintf(stderr, "Conversion interrupted!\n");
        return kExitFailed;
    }
    if (worker.ConvFailed) {
        std::fprintf(stderr, "%s\n", stream::ConversionErrorText(worker.ConvError).c_str());
        return kExitFailed;
    }
    if (worker.ConvError != 0) {
        std::fprintf(stderr, "tarvel-cli: movie left without its tag (code %d)\n",
                     worker.ConvError.load());
    }
    return kExitOk;
}

}  // namespace

int CmdConvert(const ConvertOptions& o) {
    std::vector<int32_t> wanted;
    for (const std::string& r : o.records) {
        auto index = ParseNumber(r);
        if (!index) {
            std::fprintf(stderr, "tarvel-cli: --record %s: needs a record number from 0 on\n",
                         r.c_str());
            return kExitUsage;
        }
        wanted.push_back(*index);
    }
    const auto& range = o.range;
    if (range && wanted.size() != 1) {
        std::fputs("tarvel-cli: --range needs exactly one --record\n", stderr);
        return kExitUsage;
    }
    int32_t from = 0, till = 0;
    if (range) {
        auto colon = range->find(':');
        auto first =
            colon == std::string::npos ? std::nullopt : ParseNumber(range->substr(0, colon));
        auto last =
            colon == std::string::npos ? std::nullopt : ParseNumber(range->substr(colon + 1));
        if (!first || !last) {
            std::fprintf(stderr, "tarvel-cli: --range %s: needs FIRST:LAST, two track positions\n",
                         range->c_str());
            return kExitUsage;
        }
        from = *first;
        till = *last;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(o.out, ec)) {
        std::fprintf(stderr, "tarvel-cli: %s: no such directory\n", o.out.c_str());
        return kExitUsage;
    }
    std::string outputDir = o.out;
    if (outputDir.back() != '/') {
        outputDir += '/';
    }
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
    if (!c) {
        return rc;
    }
    if (!c->State().MarkedOut) {
        std::fprintf(stderr, "tarvel-cli: the card is not marked out; it holds no records\n");
        return kExitFailed;
    }
    records::RecordList list = records::LoadRecordList(*c);
    // A walk that stopped early fails the command as it fails list and dump: the records
    // found are converted, and a record past the stop is not "none".
    if (wanted.empty()) {
        for (size_t i = 0; i < list.records.size(); ++i) {
            wanted.push_back(static_cast<int32_t>(i));
        }
    }
    for (int32_t index : wanted) {
        if (index < 0 || static_cast<size_t>(index) >= list.records.size()) {
            if (list.LoadFailed) {
                std::fprintf(stderr, "%s\n", kWalkStopped);
                return kExitFailed;
            }
            std::fprintf(stderr, "tarvel-cli: there is no record %d (the card has %zu)\n", index,
                         list.records.size());
            return kExitUsage;
        }
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    for (int32_t index : wanted) {
        const records::TRecord& record = list.records[static_cast<size_t>(index)];
        stream::ConvRequest request;
        if (!range) {
            request = stream::WholeRecordRequest(record, outputDir);
        } else {
            const int32_t max = stream::TrackBarMax(record);
            if (from > max || till > max) {
                std::fprintf(stderr, "tarvel-cli: track positions run from 0 to %d\n", max);
                return kExitUsage;
            }
            auto area = records::AreaReader::ForCard(*c);
            auto bounds =
                stream::RangeFromPositions(*area, record, c->Ring().RingSlots, from, till);
            if (!bounds) {
                std::fprintf(stderr, "tarvel-cli: no key frame at those track positions\n");
                return kExitFailed;
            }
            request = stream::RangeRequest(record, outputDir, bounds->RangeStart, bounds->RangeEnd);
        }
        rc = Convert(*c, std::move(request));
        if (rc != kExitOk) {
            return rc;
        }
    }
    return WalkStatus(list.LoadFailed);
}

}  // namespace tarvel::cli
