// Conversion throughput: a record of over 1 GiB written by the simulator is converted
// (extraction, muxing, tagging), and the same run times reading the area bytes alone and
// ffmpeg remuxing the same two elementary streams into MP4. It prints the conversion's
// throughput, its ratios to both, the parts made (the record passes the 1023 MiB split
// threshold) and the peak memory.
//
//   bench_convert [WORKDIR] [SLOTS]      (default: a temporary directory, 9000 slots)

#include <sys/resource.h>
#include <unistd.h>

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

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::string work = argc > 1 ? argv[1] : "";
    if (work.empty()) {
        char pattern[] = "/tmp/tarvel-bench-XXXXXX";
        work = ::mkdtemp(pattern);
    }
    const uint32_t slots = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 9000;
    const std::string image = work + "/image";
    const std::string out = work + "/out/";
    fs::remove_all(image);
    fs::remove_all(out);
    fs::create_directories(out);
    std::string error;
    if (!tarvel::recsim::CreateImageDir(image, {1ull << 30, 1ull << 30}, 0x2000, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        auto recorder = tarvel::recsim::Recorder::Open(image, &error);
        tarvel::recsim::RecordSpec params;
        params.firstSlot = 1;
        params.slots = slots;
        params.media = tarvel::recsim::SharedMedia(720, 576);
        if (!recorder || !recorder->WriteRecord(params, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    tarvel::card::Card card(image, true);
    card.OpenCardVolume();
    tarvel::records::RecordList list = tarvel::records::LoadRecordList(card);
    if (list.records.size() != 1) {
        std::fprintf(stderr, "expected one record, found %zu\n", list.records.size());
        return 1;
    }
    const uint64_t recordBytes = static_cast<uint64_t>(slots) * 256 * 512;
    const long memoryBefore = PeakKiB();

    // The area bytes alone, through the page cache as the conversion reads them.
    const double readSeconds =
        Run("cat " + image + "/hcpt0000.hcf " + image + "/hcpt0001.hcf | head -c " +
            std::to_string(recordBytes + 256 * 512) + " > /dev/null");

    tarvel::stream::ConvRequest request;
    request.OutputDir = out;
    request.OutputName = "record";
    request.record = list.records[0];
    request.RangeStart = request.record.bss_index * 256;
    tarvel::stream::ConvState state;
    std::atomic<bool> terminated{false};
    auto area = tarvel::records::AreaReader::ForCard(card);
    const auto t0 = Clock::now();
    tarvel::stream::RunConversion(*area, request, terminated, state, {});
    const double convSeconds = Seconds(t0);
    if (!state.ConvDone) {
        std::fprintf(stderr, "conversion failed: %d\n", state.ConvError.load());
        return 1;
    }
    const std::vector<std::string> parts = state.OutputFiles();

    // The same elementary streams, remuxed by ffmpeg.
    double remuxSeconds = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string v = work + "/v.264", a = work + "/a.aac";
        Run("ffmpeg -v error -y -i " + parts[i] +
            " -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 " + v +
            " -map 0:a -c copy -f adts " + a);
        remuxSeconds += Run("ffmpeg -v error -y -f h264 -framerate 25 -i " + v + " -i " + a +
                            " -c copy " + work + "/remux.mp4");
    }
    const double mib = static_cast<double>(recordBytes) / (1 << 20);
    std::printf("record: %u slots, %.0f MiB, %zu part(s)\n", slots, mib, parts.size());
    for (const auto& p : parts) {
        std::printf("  %s (%.0f MiB)\n", p.c_str(),
                    static_cast<double>(fs::file_size(p)) / (1 << 20));
    }
    std::printf("conversion: %.2f s, %.0f MiB/s\n", convSeconds, mib / convSeconds);
    std::printf("reading the area (cat): %.2f s, %.0f MiB/s; conversion / read time %.2f\n",
                readSeconds, mib / readSeconds, convSeconds / readSeconds);
    std::printf("ffmpeg -c copy remux of the same streams: %.2f s; conversion / remux time %.2f\n",
                remuxSeconds, convSeconds / remuxSeconds);
    std::printf("peak memory: %ld KiB before the conversion, %ld KiB after\n", memoryBefore,
                PeakKiB());
    if (argc <= 1) {
        fs::remove_all(work);
    }
    return 0;
}
