// The ring walk on large rings: how many service sectors it reads against the slots in the
// ring, and how long it takes. The reads must follow the number of records and the
// logarithm of their lengths, not the size of the ring.
//
//   bench_records [WORKDIR]      (sparse card image directories are made there)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "card/card.h"
#include "records/rec_list_load.h"
#include "recsim/recorder.h"

namespace {

struct Layout {
    const char* name;
    uint32_t areaFiles;                                  // of 1 GiB each: 8192 slots per file
    std::vector<std::pair<uint32_t, uint32_t>> records;  // first slot, slots
};

int RunOne(const std::string& work, const Layout& layout) {
    namespace fs = std::filesystem;
    const std::string dir = work + "/" + layout.name;
    fs::remove_all(dir);
    std::string error;
    if (!tarvel::recsim::CreateImageDir(dir, std::vector<uint64_t>(layout.areaFiles, 1ull << 30),
                                        0x2000, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        auto recorder = tarvel::recsim::Recorder::Open(dir, &error);
        if (!recorder) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        uint64_t start = 1'000'000;
        for (auto [first, slots] : layout.records) {
            tarvel::recsim::RecordSpec params;
            params.firstSlot = first;
            params.slots = slots;
            params.startrec_cycles = start;
            start += 1'000'000'000'000ull;
            if (!recorder->WriteRecord(params, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        }
        const auto& last = layout.records.back();
        const uint32_t n = recorder->RingSlots();
        recorder->SetRing((layout.records.front().first + n - 1) % n,
                          (last.first + last.second - 1) % n);
    }
    tarvel::card::Card card(dir, true);
    card.OpenCardVolume();
    const auto t0 = std::chrono::steady_clock::now();
    tarvel::records::RecordList list = tarvel::records::LoadRecordList(card);
    const auto t1 = std::chrono::steady_clock::now();
    uint64_t slotsInRecords = 0;
    for (auto [first, slots] : layout.records) {
        (void)first;
        slotsInRecords += slots;
    }
    std::printf(
        "%-28s ring %7u slots, %2zu records (%7llu slots), listed %2zu%s: %5llu sectors "
        "read, %.2f ms\n",
        layout.name, card.Ring().RingSlots, layout.records.size(),
        static_cast<unsigned long long>(slotsInRecords), list.records.size(),
        list.LoadFailed ? " FAILED" : "", static_cast<unsigned long long>(list.sectorsRead),
        std::chrono::duration<double, std::milli>(t1 - t0).count());
    fs::remove_all(dir);
    return list.LoadFailed || list.records.size() != layout.records.size() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const std::vector<Layout> layouts = {
        {"one-long-record-13-files", 13, {{1, 100'000}}},
        {"three-long-records-13-files", 13, {{1, 30'000}, {30'010, 30'000}, {60'500, 40'000}}},
        {"three-long-records-26-files", 26, {{1, 60'000}, {60'010, 60'000}, {121'000, 80'000}}},
        {"three-short-records-26-files", 26, {{1, 1'000}, {1'010, 1'000}, {2'100, 1'000}}},
        {"ten-records-13-files",
         13,
         {{1, 10'000},
          {10'001, 10'000},
          {20'001, 10'000},
          {30'001, 10'000},
          {40'001, 10'000},
          {50'001, 10'000},
          {60'001, 10'000},
          {70'001, 10'000},
          {80'001, 10'000},
          {90'001, 10'000}}},
    };
    int rc = 0;
    for (const auto& layout : layouts) {
        rc |= RunOne(work, layout);
    }
    return rc;
}
