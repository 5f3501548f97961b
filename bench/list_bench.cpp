// Listing a card's records as a user waits for it: sparse FAT32 card images of 32 GiB and
// 256 GiB (made with mkfs.fat, 32 KiB clusters as SD cards come formatted, marked by our
// marking, five long records written by the simulator) are opened and listed in a child
// process, and the read calls and bytes read by that whole process are set against the
// ring's slots and bytes.
//
//   bench_list [DIRECTORY] [RECORD-SLOTS] [GiB ...]
//       (default: the temporary directory, records of 20,000 slots, 32 and 256 GiB)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "card/card.h"
#include "card/marking.h"
#include "media/raw_volume.h"
#include "records/rec_list_load.h"
#include "recsim/recorder.h"

namespace {

using namespace tarvel;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

struct Figures {
    unsigned long long readCalls = 0;
    unsigned long long bytesRead = 0;
    unsigned long long openCalls = 0;  // of those, while the card was opened
    unsigned long long openBytes = 0;
    unsigned long long records = 0;
    double seconds = 0;
};

// The read system calls and bytes of this process so far.
void ReadOwnIo(Figures& f) {
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            f.bytesRead = value;
        } else if (key == "syscr:") {
            f.readCalls = value;
        }
    }
}

// Opens the card and lists its records in a process of its own.
bool ListInChild(const std::string& image, Figures& figures) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto t0 = std::chrono::steady_clock::now();
        card::Card card(image, false);
        Figures f;
        const bool opened = card.OpenCardVolume();
        ReadOwnIo(f);
        f.openCalls = f.readCalls;
        f.openBytes = f.bytesRead;
        if (opened) {
            records::RecordList list = records::LoadRecordList(card);
            f.records = list.LoadFailed ? 0 : list.records.size();
        }
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ReadOwnIo(f);
        const bool ok = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    const bool got =
        pid > 0 && ::read(fds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
    }
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunOne(const std::string& dir, uint64_t gib, uint32_t recordSlots) {
    const std::string image = dir + "/tarvel_list_bench.img";
    std::filesystem::remove(image);
    if (Shell("truncate -s " + std::to_string(gib << 30) + " " + image) != 0 ||
        Shell("mkfs.fat -F 32 -s 64 " + image + " >/dev/null") != 0) {
        std::fprintf(stderr, "bench_list: cannot make the image (truncate, mkfs.fat)\n");
        return 1;
    }
    {
        media::RawVolume::OpenError error;
        auto volume = media::RawVolume::Open(image, true, &error);
        if (!volume) {
            std::fprintf(stderr, "bench_list: cannot open %s\n", image.c_str());
            return 1;
        }
        card::CardMarkingTh worker(*volume, card::PlanForPosition(volume->VolumeLength(), 95));
        worker.Job().WaitForEnd();
        const bool marked = worker.MarkDone();
        if (!marked) {
            std::fprintf(stderr, "bench_list: marking failed\n");
            return 1;
        }
    }
    std::fprintf(stderr, "bench_list: %llu GiB image made and marked\n",
                 static_cast<unsigned long long>(gib));
    uint32_t ringSlots = 0;
    {
        std::string error;
        auto recorder = recsim::Recorder::Open(image, &error);
        if (!recorder) {
            std::fprintf(stderr, "bench_list: %s\n", error.c_str());
            return 1;
        }
        ringSlots = recorder->RingSlots();
        // Five long records one after the other from the ring's start, with short gaps
        // between them (each slot written costs the image file a block of its own, and
        // freeing millions of them takes the file system long).
        const uint32_t each = std::min<uint32_t>(ringSlots / 6, recordSlots);
        uint64_t start = 1'000'000;
        uint32_t first = 1;
        for (int i = 0; i < 5; ++i) {
            recsim::RecordSpec params;
            params.firstSlot = first;
            params.slots = each;
            params.startrec_cycles = start;
            start += 1'000'000'000'000ull;
            if (!recorder->WriteRecord(params, &error)) {
                std::fprintf(stderr, "bench_list: %s\n", error.c_str());
                return 1;
            }
            first += each + 97;
        }
        recorder->SetRing(0, first - 97 - 1);
    }
    std::fprintf(stderr, "bench_list: records written\n");
    Figures f;
    if (!ListInChild(image, f)) {
        std::fprintf(stderr, "bench_list: listing failed\n");
        return 1;
    }
    const double ringBytes = static_cast<double>(ringSlots) * 256 * 512;
    const double bytesShare = 100.0 * static_cast<double>(f.bytesRead) / ringBytes;
    const double callShare = 100.0 * static_cast<double>(f.readCalls) / ringSlots;
    std::printf(
        "%3llu GiB card: ring %u slots (%.1f GiB), %llu records of %u slots listed in "
        "%.3f s\n",
        static_cast<unsigned long long>(gib), ringSlots, ringBytes / (1ull << 30), f.records,
        std::min<uint32_t>(ringSlots / 6, recordSlots), f.seconds);
    std::printf(
        "  read calls %llu (%.4f %% of the slots; goal < 0.1 %%), %llu of them opening the "
        "card\n",
        f.readCalls, callShare, f.openCalls);
    std::printf(
        "  bytes read %llu (%.4f %% of the ring's bytes; goal < 0.02 %%), %llu of them "
        "opening the card\n",
        f.bytesRead, bytesShare, f.openBytes);
    // Freeing a large sparse image can take the file system a while.
    std::fprintf(stderr, "bench_list: removing the image\n");
    std::filesystem::remove(image);
    return f.records == 5 && bytesShare < 0.02 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const uint32_t recordSlots =
        argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20000;
    std::vector<uint64_t> sizes;
    for (int i = 3; i < argc; ++i) {
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes.empty()) {
        sizes = {32, 256};
    }
    int rc = 0;
    for (uint64_t gib : sizes) {
        rc |= RunOne(dir, gib, recordSlots);
    }
    return rc;
}
