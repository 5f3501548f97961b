// Walks and finishes arbitrary files. Whatever the bytes, nothing may be read or written out
// of bounds, and a movie that the finishing step tagged must verify.
//
// With TARVEL_FUZZ_EMIT_TAGGED=PATH the tagged result of the last input is copied to PATH
// (the fuzz script makes the tag reader's seed that way).

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_file.h"
#include "mp4/box_walk.h"
#include "mp4/movie_finish.h"
#include "mp4/tag_head.h"
#include "mp4/tag_reader.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzz::ScratchPath();
    fuzz::WriteScratch(data, size);

    // Header by header over the top level, as a caller of ReadBoxHeader would.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int i = 0; i < 64; ++i) {
            const off_t at = ftello(f);
            const mp4::BoxHeader h = mp4::ReadBoxHeader(f);
            if (h.size < 8 || ftello(f) != at) {
                break;
            }
            fseeko(f, at + static_cast<off_t>(h.size), SEEK_SET);
        }
        std::fclose(f);
    }

    mp4::TagHeadInput in;
    in.ess[mp4::kEssFieldCodingByte] = size > 0 ? static_cast<uint8_t>(data[size - 1] & 3) : 0;
    in.path = path;
    const std::vector<uint8_t> head = mp4::BuildTagHead(in);
    int32_t code = 0;
    std::vector<std::string> messages;
    const bool tagged = mp4::FinishMovieFile(path, head.data(), head.size(), code, &messages);
    if (tagged != (code == 0)) {
        std::fprintf(stderr, "finishing said %d with code %d\n", tagged, code);
        std::abort();
    }
    if (tagged) {
        const mp4::TagVerdict v = mp4::VerifyMovieTag(path);
        if (!v.ok) {
            std::fprintf(stderr, "a freshly tagged movie fails: %s\n", v.reason.c_str());
            std::abort();
        }
        if (const char* out = std::getenv("TARVEL_FUZZ_EMIT_TAGGED")) {
            std::FILE* from = std::fopen(path.c_str(), "rb");
            std::FILE* to = std::fopen(out, "wb");
            if (from != nullptr && to != nullptr) {
                char buf[65536];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, from)) > 0) {
                    std::fwrite(buf, 1, n, to);
                }
            }
            if (from != nullptr) {
                std::fclose(from);
            }
            if (to != nullptr) {
                std::fclose(to);
            }
        }
    }
    return 0;
}
