// Conversion throughput: a D1 record of 8,192 slots (1 GiB) written by the simulator is
// converted (reading the boxes, muxing, finishing and tagging), side by side in one run with
// ffmpeg remuxing the same two elementary streams into MP4 (`-c copy`) and with reading the
// record's bytes alone. Each is timed in turns over several rounds, so that other work on
// the machine weighs on all alike, and each starts once the last one's output is on disk;
// the ratios use the median times. Peak memory is that of
// a process doing nothing but the conversion, for the long record and for one a quarter as
// long: it must not grow with the record.
//
//   bench_convert [WORKDIR] [SLOTS] [ROUNDS]      (default: a temporary directory, 8192, 3)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "card/card.h"
#include "records/rec_list_load.h"
#include "recsim/recorder.h"
#include "stream/movie_conv.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Run(const std::string& command) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return Seconds(t0);
}

// Processor time (user and system) of the waited-for children so far.
double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each timed step starts with nothing of an earlier step's output waiting to be written
// back: otherwise the kernel makes whichever step comes next pay for the last one's writes.
void Settle() {
    ::sync();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct ConvResult {
    double seconds = 0;
    long peakKiB = 0;
    std::vector<std::string> parts;
};

// Converts `record` in a child process of its own: its time, its peak memory, its movies.
ConvResult ConvertInChild(const tarvel::card::Card& card, const tarvel::records::TRecord& record,
                          const std::string& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    Settle();
    int fds[2];
    if (::pipe(fds) != 0) {
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        tarvel::stream::ConvRequest request;
        request.OutputDir = out + "/";
        request.OutputName = "record";
        request.record = record;
        request.RangeStart = record.bss_index * 256;
        tarvel::stream::ConvState state;
        std::atomic<bool> terminated{false};
        auto area = tarvel::records::AreaReader::ForCard(card);
        const auto t0 = Clock::now();
        tarvel::stream::RunConversion(*area, request, terminated, state);
        double seconds = Seconds(t0);
        if (!state.ConvDone) {
            std::fprintf(stderr, "conversion failed: %d\n", state.ConvError.load());
            seconds = -1;
        }
        const bool ok = ::write(fds[1], &seconds, sizeof seconds) == sizeof seconds;
        ::_exit(ok && seconds > 0 ? 0 : 1);
    }
    ::close(fds[1]);
    ConvResult r;
    if (::read(fds[0], &r.seconds, sizeof r.seconds) != sizeof r.seconds) {
        r.seconds = -1;
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || r.seconds <= 0) {
        std::fprintf(stderr, "conversion failed\n");
        std::exit(1);
    }
    r.peakKiB = usage.ru_maxrss;
    for (int n = 0;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, n == 0 ? "record.mp4" : "record_part%02d.mp4", n);
        if (fs::exists(out + "/" + name)) {
            r.parts.push_back(out + "/" + name);
        } else if (n > 0) {
            break;
        }
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string work = argc > 1 ? argv[1] : "";
    const bool ownWork = work.empty();
    if (ownWork) {
        char pattern[] = "/tmp/tarvel-bench-XXXXXX";
        work = ::mkdtemp(pattern);
    }
    const uint32_t slots = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 8192;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const uint32_t shortSlots = slots / 4;
    const std::string image = work + "/image";
    fs::remove_all(image);
    std::string error;
    // Two area files of 1 GiB and, for a long record, more.
    const uint32_t files = (slots + shortSlots + 64) / 8192 + 1;
    if (!tarvel::recsim::CreateImageDir(image, std::vector<uint64_t>(files, 1ull << 30), 0x2000,
                                        &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The records are written by a child, so that this process stays small.
    if (const pid_t pid = ::fork(); pid == 0) {
        auto recorder = tarvel::recsim::Recorder::Open(image, &error);
        uint32_t first = 1;
        for (uint32_t n : {slots, shortSlots}) {
            tarvel::recsim::RecordSpec params;
            params.firstSlot = first;
            params.slots = n;
            params.startrec_cycles += first;
            params.media = tarvel::recsim::SharedMedia(720, 576);
            if (!recorder || !recorder->WriteRecord(params, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                ::_exit(1);
            }
            first += n + 16;
        }
        ::_exit(0);
    } else {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return 1;
        }
    }
    tarvel::card::Card card(image, true);
    card.OpenCardVolume();
    tarvel::records::RecordList list = tarvel::records::LoadRecordList(card);
    if (list.records.size() != 2) {
        std::fprintf(stderr, "expected two records, found %zu\n", list.records.size());
        return 1;
    }
    const uint64_t recordBytes = static_cast<uint64_t>(slots) * 256 * 512;
    const double mib = static_cast<double>(recordBytes) / (1 << 20);
    const std::string out = work + "/out";

    // The same elementary streams as ffmpeg gets them: taken out of the movies made here.
    ConvResult first = ConvertInChild(card, list.records[0], out);
    std::vector<std::pair<std::string, std::string>> streams;
    for (size_t i = 0; i < first.parts.size(); ++i) {
        const std::string v = work + "/v" + std::to_string(i) + ".264";
        const std::string a = work + "/a" + std::to_string(i) + ".aac";
        Run("ffmpeg -v error -y -i " + first.parts[i] +
            " -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 " + v +
            " -map 0:a -c copy -f adts " + a);
        streams.emplace_back(v, a);
    }

    std::vector<double> conv, remux, read, convCpu, remuxCpu;
    long peakLong = first.peakKiB;
    for (int round = 0; round < rounds; ++round) {
        double cpu = ChildrenCpuSeconds();
        const ConvResult c = ConvertInChild(card, list.records[0], out);
        convCpu.push_back(ChildrenCpuSeconds() - cpu);
        conv.push_back(c.seconds);
        peakLong = std::max(peakLong, c.peakKiB);
        double r = 0;
        cpu = ChildrenCpuSeconds();
        for (const auto& [v, a] : streams) {
            fs::remove(work + "/remux.mp4");
            Settle();
            r += Run("ffmpeg -v error -y -f h264 -framerate 25 -i " + v + " -i " + a + " -c copy " +
                     work + "/remux.mp4");
        }
        remuxCpu.push_back(ChildrenCpuSeconds() - cpu);
        remux.push_back(r);
        fs::remove(work + "/remux.mp4");
        Settle();
        read.push_back(Run("cat " + image + "/hcpt000*.hcf | head -c " +
                           std::to_string(recordBytes + 256 * 512) + " > /dev/null"));
        std::printf(
            "round %d: conversion %.2f s, ffmpeg -c copy %.2f s (ratio %.2f), reading "
            "%.2f s\n",
            round + 1, c.seconds, r, r / c.seconds, read.back());
    }
    const ConvResult shortRun = ConvertInChild(card, list.records[1], out);

    const double convS = Median(conv), remuxS = Median(remux), readS = Median(read);
    std::printf("record: %u slots, %.0f MiB, %zu part(s)\n", slots, mib, first.parts.size());
    std::printf("conversion: %.2f s, %.0f MiB/s\n", convS, mib / convS);
    std::printf(
        "ffmpeg -c copy of the same streams: %.2f s; conversion throughput / ffmpeg's "
        "%.2f (goal >= 2)\n",
        remuxS, remuxS / convS);
    std::printf(
        "processor time (user and system): conversion %.2f s, ffmpeg -c copy %.2f s; "
        "ratio %.2f\n",
        Median(convCpu), Median(remuxCpu), Median(remuxCpu) / Median(convCpu));
    std::printf(
        "reading the record's bytes (cat): %.2f s; conversion throughput / reading's "
        "%.2f\n",
        readS, readS / convS);
    std::printf(
        "peak memory of the conversion process: %ld KiB for %u slots, %ld KiB for %u "
        "slots\n",
        peakLong, slots, shortRun.peakKiB, shortSlots);
    fs::remove_all(out);
    if (ownWork) {
        fs::remove_all(work);
    }
    return 0;
}
