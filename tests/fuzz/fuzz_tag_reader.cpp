// The tag reader on arbitrary files and texts, and the encoder's round trip on arbitrary
// bytes. No input may crash the reader, and every encoding must decode to its bytes.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_file.h"
#include "mp4/tag_encoder.h"
#include "mp4/tag_reader.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input as a movie that may carry a tag.
    fuzz::WriteScratch(data, size);
    (void)mp4::VerifyMovieTag(fuzz::ScratchPath());

    // The whole input as a tag text.
    std::vector<uint8_t> decoded;
    std::string error;
    if (mp4::DecodeTagText(std::string_view(reinterpret_cast<const char*>(data), size), decoded,
                           error)) {
        mp4::MovieTag tag;
        (void)mp4::ParseMovieTag(decoded, tag, error);
    }

    // The whole input as tag bytes: encoded, then decoded back.
    mp4::TagEncoder encoder;
    const std::string text = encoder.EncodeBytes(data, static_cast<long>(size));
    std::vector<uint8_t> back;
    if (!mp4::DecodeTagText(text, back, error) || back != std::vector<uint8_t>(data, data + size)) {
        std::fprintf(stderr, "round trip failed: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
