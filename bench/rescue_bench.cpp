// The rescue of a damaged card as a user waits for it: a sparse FAT32 card image of 32 GiB
// (mkfs.fat, 32 KiB clusters, marked by our marking, five long records written by the
// simulator) is damaged in four ways in turn: (a) mkfs.fat over the whole card, (b) a new
// marking with a smaller area, (c) both info files deleted, (d) the FAT zeroed. For each,
// the scan's records are set against those listed before the damage, and the bytes and
// read calls it used against the card's size. Then the scan that knows nothing (every
// sector read) is timed against dd reading the same image.
//
//   bench_rescue [DIRECTORY] [RECORD-SLOTS] [GiB]
//       (default: the temporary directory, records of 20,000 slots, 32 GiB)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "card/card.h"
#include "card/marking.h"
#include "media/raw_volume.h"
#include "records/rec_list_load.h"
#include "recsim/recorder.h"
#include "rescue/rescue_scan.h"

namespace {

using namespace tarvel;
using Key = std::tuple<int32_t, int32_t, std::string>;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Mark(const std::string& image, int percent) {
    media::RawVolume::OpenError error;
    auto volume = media::RawVolume::Open(image, true, &error);
    if (!volume) {
        return false;
    }
    card::CardMarkingTh worker(*volume, card::PlanForPosition(volume->VolumeLength(), percent));
    worker.Job().WaitForEnd();
    return worker.MarkDone();
}

std::vector<uint8_t> ReadHead(const std::string& image, size_t bytes) {
    std::vector<uint8_t> head(bytes);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::pread(fd, head.data(), bytes, 0) == static_cast<ssize_t>(bytes);
    if (fd >= 0) {
        ::close(fd);
    }
    return ok ? head : std::vector<uint8_t>{};
}

bool WriteHead(const std::string& image, const std::vector<uint8_t>& head) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return ok;
}

bool ZeroFats(const std::string& image) {
    std::vector<uint8_t> boot = ReadHead(image, 512);
    if (boot.empty()) {
        return false;
    }
    const uint64_t reserved = boot[14] | boot[15] << 8;
    const uint64_t fatSectors = uint64_t{boot[36]} | uint64_t{boot[37]} << 8 |
                                uint64_t{boot[38]} << 16 | uint64_t{boot[39]} << 24;
    const std::vector<uint8_t> zeros(fatSectors * boot[16] * 512, 0);
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && ::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(reserved * 512)) ==
                       static_cast<ssize_t>(zeros.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// The start date of a record's line ("[000123] 2015-10-03_09-05-00").
std::string LineStart(const std::string& line) {
    return line.substr(0, line.find(", dur. "));
}

// Whether every listed record is found, or its part that survived: the same last slot and
// start, its first slots missing only where the damage overwrote their ends.
bool SurvivorsFound(const std::set<Key>& listed, const std::set<Key>& found, bool exact) {
    if (exact || found.size() != listed.size()) {
        return found == listed;
    }
    for (const Key& want : listed) {
        bool hit = false;
        for (const Key& got : found) {
            hit = hit ||
                  (std::get<1>(got) == std::get<1>(want) && std::get<0>(got) >= std::get<0>(want) &&
                   LineStart(std::get<2>(got)) == LineStart(std::get<2>(want)));
        }
        if (!hit) {
            return false;
        }
    }
    return true;
}

// Drops the image's pages from the cache, so that each timed read starts cold.
void Evict(const std::string& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::set<Key> Listed(const std::string& image) {
    card::Card c(image, false);
    std::set<Key> keys;
    if (!c.OpenCardVolume()) {
        return keys;
    }
    records::RecordList list = records::LoadRecordList(c);
    for (size_t i = 0; i < list.records.size(); ++i) {
        keys.insert({list.records[i].bss_index, list.records[i].ess_index, list.lines[i]});
    }
    return keys;
}

struct ScanRun {
    std::set<Key> keys;
    rescue::ScanFigures figures;
    double seconds = 0;
    bool ok = false;
};

ScanRun Scan(const std::string& image, rescue::ScanMode mode) {
    ScanRun run;
    media::DeviceOpenFailure failure;
    auto device = rescue::RescueDevice::Open(image, media::DeviceAccess::DirectOnly, &failure);
    if (!device) {
        return run;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto result = rescue::ScanCard(*device, mode, nullptr);
    run.seconds = Seconds(t0);
    run.ok = result.Ok();
    if (result.value) {
        run.figures = result.value->figures;
        for (const auto& found : result.value->records) {
            run.keys.insert({found.record.bss_index, found.record.ess_index, found.line});
        }
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const uint32_t recordSlots =
        argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20000;
    const uint64_t gib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32;
    const std::string image = dir + "/tarvel_rescue_bench.img";
    const uint64_t cardBytes = gib << 30;
    std::filesystem::remove(image);
    const std::string mkfs = "mkfs.fat -F 32 -s 64 " + image + " >/dev/null";
    if (Shell("truncate -s " + std::to_string(cardBytes) + " " + image) != 0 || Shell(mkfs) != 0 ||
        !Mark(image, 95)) {
        std::fprintf(stderr, "bench_rescue: cannot make and mark the image\n");
        return 1;
    }
    uint32_t each = 0;
    {
        std::string error;
        auto recorder = recsim::Recorder::Open(image, &error);
        if (!recorder) {
            std::fprintf(stderr, "bench_rescue: %s\n", error.c_str());
            return 1;
        }
        const uint32_t ringSlots = recorder->RingSlots();
        each = std::min<uint32_t>(ringSlots / 6, recordSlots);
        uint64_t start = 1'000'000;
        uint32_t first = 1;
        for (int i = 0; i < 5; ++i) {
            recsim::RecordSpec params;
            params.firstSlot = first;
            params.slots = each;
            params.startrec_cycles = start;
            params.day = 3 + i;
            start += 1'000'000'000'000ull;
            if (!recorder->WriteRecord(params, &error)) {
                std::fprintf(stderr, "bench_rescue: %s\n", error.c_str());
                return 1;
            }
            first += each + 97;
        }
        recorder->SetRing(0, first - 97 - 1);
    }
    const std::set<Key> listed = Listed(image);
    // Everything the damages touch lies in the card's first 64 MiB (boot sector, FATs,
    // root directory, the info files' clusters); it is put back between the cases.
    const std::vector<uint8_t> head = ReadHead(image, 64u << 20);
    std::printf("%llu GiB card, %zu records of %u slots listed before the damage\n",
                static_cast<unsigned long long>(gib), listed.size(), each);

    const struct {
        const char* name;
        std::string command;  // empty: done here
    } cases[] = {
        {"(a) mkfs.fat over the whole card", mkfs},
        {"(b) a new marking with a smaller area", mkfs},
        {"(c) both info files deleted",
         "mdel -i " + image + " ::/HC00INFO.HCF ::/HC01INFO.HCF >/dev/null"},
        {"(d) the FAT zeroed", ""},
    };
    bool allFound = true;
    double worstShare = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!WriteHead(image, head)) {
            return 1;
        }
        bool damaged = cases[i].command.empty() ? ZeroFats(image) : Shell(cases[i].command) == 0;
        if (i == 1) {
            damaged = damaged && Mark(image, 40);
        }
        if (!damaged) {
            std::fprintf(stderr, "bench_rescue: %s failed\n", cases[i].name);
            return 1;
        }
        const ScanRun run = Scan(image, rescue::ScanMode::Auto);
        const double share =
            100.0 * static_cast<double>(run.figures.bytesRead) / static_cast<double>(cardBytes);
        // A new marking writes its placeholder files into the old area's first clusters.
        const bool all = run.ok && SurvivorsFound(listed, run.keys, i != 1);
        allFound = allFound && all;
        for (const Key& k : run.keys) {
            if (!listed.count(k)) {
                std::printf("  found in part: slots %d-%d %s\n", std::get<0>(k), std::get<1>(k),
                            std::get<2>(k).c_str());
            }
        }
        worstShare = std::max(worstShare, share);
        std::printf(
            "%-40s %zu of %zu records found%s; %llu bytes read (%.3f %% of the card; goal "
            "< 1 %%), %llu read calls, %llu slot ends, %s; %.2f s\n",
            cases[i].name, run.keys.size(), listed.size(), all ? "" : " (MISMATCH)",
            static_cast<unsigned long long>(run.figures.bytesRead), share,
            static_cast<unsigned long long>(run.figures.readCalls),
            static_cast<unsigned long long>(run.figures.slotEndsRead),
            run.figures.sequential ? "sequential" : "slot ends only", run.seconds);
    }

    // Nothing known: every sector, against dd over the same image, in turns, each from a
    // cold cache.
    std::vector<double> ddTimes;
    std::vector<double> scanTimes;
    ScanRun full;
    for (int round = 0; round < 3; ++round) {
        Evict(image);
        const auto t0 = std::chrono::steady_clock::now();
        Shell("dd if=" + image + " of=/dev/null bs=8M status=none");
        ddTimes.push_back(Seconds(t0));
        Evict(image);
        full = Scan(image, rescue::ScanMode::Sequential);
        scanTimes.push_back(full.seconds);
    }
    const double ddRate = static_cast<double>(cardBytes) / Median(ddTimes) / (1 << 20);
    const double scanRate = static_cast<double>(cardBytes) / Median(scanTimes) / (1 << 20);
    std::printf(
        "sequential scan: %zu records, median %.2f s (%.0f MiB/s, %llu read calls) against dd "
        "bs=8M %.2f s (%.0f MiB/s): %.0f %% of dd's throughput (goal >= 90 %%); rounds:",
        full.keys.size(), Median(scanTimes), scanRate,
        static_cast<unsigned long long>(full.figures.readCalls), Median(ddTimes), ddRate,
        100.0 * scanRate / ddRate);
    for (size_t i = 0; i < ddTimes.size(); ++i) {
        std::printf(" %.2f/%.2f s", scanTimes[i], ddTimes[i]);
    }
    std::printf("\n");
    std::fprintf(stderr, "bench_rescue: removing the image\n");
    std::filesystem::remove(image);
    return allFound && worstShare < 1.0 && full.keys == listed && scanRate >= 0.9 * ddRate ? 0 : 1;
}
