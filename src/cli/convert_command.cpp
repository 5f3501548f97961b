
#include <cstdio>
#include <filesystem>

#include "cli/cli_support.h"
#include "records/rec_list_load.h"
#include "stream/movie_conv.h"
#include "stream/range.h"
#include "stream/records_session.h"

namespace tarvel::cli {
namespace {

// Prints what a conversion made and left to say; the exit code of its end.
int Report(const stream::BatchStep& step) {
    const bool stopped = step.kind == stream::BatchStep::Kind::Stopped;
    return ReportConversion(step.outputs, step.messages,
                            stopped ? base::Outcome::Stop() : step.outcome);
}

// Runs the batch of the ticked records to its end, as the records window's timer does,
// waiting on each conversion job instead of polling it. Returns the exit code.
int RunBatch(stream::RecordsSession& session, const std::vector<bool>& checked,
             const std::string& outputDir) {
    session.PlanBatch(checked);
    session.StartBatch(outputDir);
    for (;;) {
        if (Interrupted() && !session.Conversion()) {
            session.StopBatch();
            return Report(stream::BatchStep{stream::BatchStep::Kind::Stopped});
        }
        const stream::BatchStep step = session.BatchTick(checked);
        switch (step.kind) {
            case stream::BatchStep::Kind::Started: {
                // The next tick reports the end: done, failed, or stopped with the movies
                // of the parts finished before.
                WaitShowingProgress(session.Conversion()->Job(), {},
                                    [&session] { session.StopConversion(); });
                break;
            }
            case stream::BatchStep::Kind::RecordDone:
            case stream::BatchStep::Kind::Failed:
            case stream::BatchStep::Kind::Stopped:
                if (int rc = Report(step); rc != kExitOk) {
                    return rc;
                }
                break;
            case stream::BatchStep::Kind::Converting:
                break;
            case stream::BatchStep::Kind::Idle:
            case stream::BatchStep::Kind::Finished:
                return kExitOk;
        }
    }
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
    CardRecords cr;
    if (!OpenCardRecords(o.card, &cr, &rc)) {
        return rc;
    }
    stream::RecordsSession& session = *cr.session;
    // A walk that stopped early fails the command as it fails list and dump: the records
    // found are converted, and a record past the stop is not "none".
    if (wanted.empty()) {
        for (int32_t i = 0; i < session.Count(); ++i) {
            wanted.push_back(i);
        }
    }
    for (int32_t index : wanted) {
        if (!session.Record(index)) {
            if (session.LoadFailed()) {
                PrintWalkStopped();
                return kExitFailed;
            }
            std::fprintf(stderr, "tarvel-cli: there is no record %d (the card has %d)\n", index,
                         session.Count());
            return kExitUsage;
        }
    }
    StopOnInterrupt();
    if (!range) {
        std::vector<bool> checked(static_cast<size_t>(session.Count()), false);
        for (int32_t index : wanted) {
            checked[static_cast<size_t>(index)] = true;
        }
        rc = RunBatch(session, checked, outputDir);
        return rc != kExitOk ? rc : WalkStatus(session.LoadFailed());
    }
    // The preview's range conversion: "[" at FIRST, "]" at LAST, as the preview seeks them.
    const int32_t index = wanted.front();
    const records::TRecord& record = *session.Record(index);
    const int32_t max = stream::TrackBarMax(record);
    if (from > max || till > max) {
        std::fprintf(stderr, "tarvel-cli: track positions run from 0 to %d\n", max);
        return kExitUsage;
    }
    auto area = records::AreaReader::ForCard(*cr.card);
    auto bounds = stream::RangeFromPositions(*area, record, session.RingSlots(), from, till);
    if (!bounds) {
        std::fprintf(stderr, "tarvel-cli: no key frame at those track positions\n");
        return kExitFailed;
    }
    session.StartRangeConversion(index, outputDir, bounds->RangeStart, bounds->RangeEnd);
    const stream::TMovieConvTh* conversion = session.Conversion();
    WaitShowingProgress(conversion->Job(), {}, [&session] { session.StopConversion(); });
    stream::BatchStep end;
    end.kind = stream::BatchStep::Kind::RecordDone;
    end.outputs = conversion->State().OutputFiles();
    end.messages = conversion->State().Messages();
    end.outcome = conversion->Job().Result();
    if (end.outcome.IsStopped()) {
        end.kind = stream::BatchStep::Kind::Stopped;
    }
    rc = Report(end);
    return rc != kExitOk ? rc : WalkStatus(session.LoadFailed());
}

}  // namespace tarvel::cli
