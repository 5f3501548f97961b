// Marks a sparse FAT32 image of 32 GiB or more (made with mkfs.fat) and reports how many
// sectors the marking read and wrote and how long it took.
//
//   bench_mark [GiB] [sectors per cluster] [directory]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "card/marking.h"
#include "media/raw_volume.h"

namespace {

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvel;
    const uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
    const int clusterSectors = argc > 2 ? std::atoi(argv[2]) : 8;
    const std::string dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    const std::string image = dir + "/tarvel_mark_bench.img";
    const uint64_t bytes = gib << 30;

    std::filesystem::remove(image);
    if (Shell("truncate -s " + std::to_string(bytes) + " " + image) != 0 ||
        Shell("mkfs.fat -F 32 -s " + std::to_string(clusterSectors) + " " + image +
              " >/dev/null") != 0) {
        std::fprintf(stderr, "bench_mark: cannot make the image (truncate, mkfs.fat)\n");
        return 1;
    }

    media::RawVolume::OpenError error;
    auto volume = media::RawVolume::Open(image, true, &error);
    if (!volume) {
        std::fprintf(stderr, "bench_mark: cannot open %s\n", image.c_str());
        return 1;
    }
    // Just below 100 %, so that the area fits the data region of a whole number of GiB.
    card::MarkingPlan plan = card::PlanForPosition(volume->VolumeLength(), 95);
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    {
        card::CardMarkingTh worker(*volume, plan);
        worker.Job().WaitForEnd();
        ok = worker.MarkDone();
        if (!ok) {
            std::fprintf(stderr, "bench_mark: marking failed: %s\n",
                         worker.FailureReason().c_str());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("volume %llu GiB, %d-sector clusters, plan %s: %d files\n",
                static_cast<unsigned long long>(gib), clusterSectors, card::PlanLabel(plan).c_str(),
                plan.FileCount);
    std::printf("sectors read %llu, written %llu, %.3f s\n",
                static_cast<unsigned long long>(volume->SectorsRead()),
                static_cast<unsigned long long>(volume->SectorsWritten()), seconds);
    volume.reset();
    if (ok) {
        int rc = Shell("fsck.fat -n " + image + " >/dev/null");
        std::printf("fsck.fat -n: %s\n", rc == 0 ? "clean" : "COMPLAINED");
        ok = rc == 0;
    }
    std::filesystem::remove(image);
    return ok ? 0 : 1;
}
