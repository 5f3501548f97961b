// The track of a long record on a card in a slow reader (2 ms a call, 20 MB/s), beside the
// battery readings of the same record: both read one record service sector a slot, so the
// track may cost no more than the readings.
//
//   bench_track [WORKDIR] [SLOTS]      (a sparse card image directory is made there)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "card/card.h"
#include "media/slow_card.h"
#include "records/battery.h"
#include "records/rec_list_load.h"
#include "recsim/recorder.h"
#include "track/track.h"

using namespace tarvel;

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::string work = argc > 1 ? argv[1] : fs::temp_directory_path().string();
    const uint32_t slots = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 10'000;
    const std::string dir = work + "/bench-track-card";
    fs::remove_all(dir);
    std::string error;
    const uint64_t fileBytes = (uint64_t{slots} + 16) * 128 * 1024;
    if (!recsim::CreateImageDir(dir, {fileBytes}, 0x2000, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        auto recorder = recsim::Recorder::Open(dir, &error);
        recsim::RecordSpec params;
        params.firstSlot = 1;
        params.slots = slots;
        if (!recorder || !recorder->WriteRecord(params, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    card::Card card(dir, true);
    card.OpenCardVolume();
    media::slow_card::Set(media::SlowCardTiming{});
    const records::RecordList list = records::LoadRecordList(card);
    if (list.records.size() != 1) {
        std::fprintf(stderr, "the record was not listed\n");
        return 1;
    }
    const records::TRecord& record = list.records.front();
    auto reader = records::AreaReader::ForCard(card);
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    const auto t0 = Clock::now();
    const uint64_t read0 = reader->SectorsRead();
    const auto readings = records::BatteryReadings(*reader, record, card.Ring().RingSlots);
    const auto t1 = Clock::now();
    const uint64_t read1 = reader->SectorsRead();
    const track::Track t = track::ReadTrack(*reader, record, card.Ring().RingSlots);
    const auto t2 = Clock::now();
    const uint64_t read2 = reader->SectorsRead();
    const track::TrackSummary summary = track::Summarise(t);
    media::slow_card::Set(std::nullopt);
    std::printf("record of %u slots on the slow reader\n", slots);
    std::printf("battery readings: %zu readings, %llu sectors read, %.2f s\n", readings.size(),
                static_cast<unsigned long long>(read1 - read0), seconds(t0, t1));
    std::printf("track:            %zu fixes in %zu segments, %llu sectors read, %.2f s (%.3fx)\n",
                t.PointCount(), t.segments.size(), static_cast<unsigned long long>(read2 - read1),
                seconds(t1, t2), seconds(t1, t2) / seconds(t0, t1));
    std::printf("distance %s, %.0f s\n", track::DistanceText(summary.distanceMetres).c_str(),
                summary.durationSeconds);
    fs::remove_all(dir);
    return 0;
}
