// tarvel-cli finish and verify: the movie finishing step and its integrity tag check.

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "mp4/movie_finish.h"
#include "mp4/tag_head.h"
#include "mp4/tag_reader.h"

namespace tarvel::cli {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int CmdFinish(const FinishOptions& o) {
    const std::string& movie = o.movie;
    const bool field_coded = o.fieldCoded;
    if (!IsRegularFile(movie)) {
        std::fprintf(stderr, "tarvel-cli: %s is not a movie file\n", movie.c_str());
        return kExitUsage;
    }

    // The head of an all-zero record; only the field-coding byte and the path are set.
    mp4::TagHeadInput in;
    in.ess[mp4::kEssFieldCodingByte] = field_coded ? 1 : 0;
    in.path = movie;
    mp4::FileWriteTime2000(movie, in.fileTime);
    in.nowTime = mp4::LocalSeconds2000(std::time(nullptr));
    const std::vector<uint8_t> head = mp4::BuildTagHead(in);
    if (head.empty()) {
        std::fputs("tarvel-cli: the movie's path is too long for the tag\n", stderr);
        return kExitUsage;
    }

    int32_t code = 0;
    std::vector<std::string> messages;
    const bool tagged = mp4::FinishMovieFile(movie, head.data(), head.size(), code, &messages);
    for (const std::string& m : messages) {
        std::fprintf(stderr, "%s\n", m.c_str());
    }
    std::printf("%d\n", static_cast<int>(code));
    if (!tagged) {
        std::fprintf(stderr, "tarvel-cli: %s: %s\n", movie.c_str(), mp4::FinishErrorText(code));
        return kExitFailed;
    }
    return kExitOk;
}

int CmdVerify(const VerifyOptions& o) {
    const std::vector<std::string>& args = o.movies;
    int status = kExitOk;
    for (const std::string& movie : args) {
        const mp4::TagVerdict v = mp4::VerifyMovieTag(movie);
        if (v.ok) {
            std::printf("OK %s\n", movie.c_str());
        } else {
            std::printf("FAIL %s: %s\n", movie.c_str(), v.reason.c_str());
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace tarvel::cli
