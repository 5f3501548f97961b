// Writes seed inputs for fuzz_area and fuzz_stream: small card image directories with
// records written by the simulator, turned into the pieces format of fuzz_input.h.
//
//   fuzz_seeds OUTDIR

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recsim/media_encoder.h"
#include "recsim/recorder.h"

using namespace tarvel;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFileSectors = 2048;  // 1 MiB area files: a ring of 16 slots
constexpr size_t kMaxDataPieces = 100;

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// The directory's area as one seed: every service sector and record data sector that is not
// zero, the data sectors up to a limit.
bool EmitSeed(const std::string& dir, const card::ServiceSector& cardSector,
              const std::string& out) {
    std::vector<uint8_t> seed;
    seed.push_back(1);  // two files
    PutLe32(seed, kFileSectors);
    PutLe32(seed, kFileSectors);
    seed.insert(seed.end(), cardSector.data(), cardSector.data() + 512);
    size_t dataPieces = 0;
    for (uint32_t file = 0; file < 2; ++file) {
        char name[32];
        std::snprintf(name, sizeof name, "/hcpt%04u.hcf", file);
        std::FILE* f = std::fopen((dir + name).c_str(), "rb");
        if (f == nullptr) {
            return false;
        }
        uint8_t sector[512];
        for (uint32_t s = 0; s < kFileSectors && std::fread(sector, 1, 512, f) == 512; ++s) {
            static const uint8_t zeros[512] = {};
            if (std::memcmp(sector, zeros, 512) == 0) {
                continue;
            }
            const bool service = (s & 0xFF) == 0xFF;
            if (!service && dataPieces++ >= kMaxDataPieces) {
                continue;
            }
            PutLe32(seed, file * kFileSectors + s);
            seed.insert(seed.end(), sector, sector + 512);
        }
        std::fclose(f);
    }
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
    return std::fclose(f) == 0 && ok;
}

bool MakeSeed(const std::string& work, const std::string& out, uint32_t firstSlot, uint32_t slots,
              const std::shared_ptr<const recsim::EncodedMedia>& media) {
    std::string error;
    fs::remove_all(work);
    if (!recsim::CreateImageDir(work, {kFileSectors * 512ull, kFileSectors * 512ull}, 0x2000,
                                &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    auto recorder = recsim::Recorder::Open(work, &error);
    recsim::RecordSpec params;
    params.firstSlot = firstSlot;
    params.slots = slots;
    params.media = media;
    if (!recorder || !recorder->WriteRecord(params, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return EmitSeed(work, recorder->CardSector(), out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    recsim::MediaSpec params;
    params.width = 64;
    params.height = 48;
    params.fps = 5;
    params.gopFrames = 5;
    params.seconds = 1;
    params.sampleRate = 8000;
    std::string error;
    auto media = recsim::EncodeMedia(params, &error);
    if (!media) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string work = out + "/.work";
    const bool ok = MakeSeed(work, out + "/record", 1, 2, media) &&
                    MakeSeed(work, out + "/wrapping", 14, 4, media) &&
                    MakeSeed(work, out + "/long", 3, 9, media);
    fs::remove_all(work);
    return ok ? 0 : 1;
}
