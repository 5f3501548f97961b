#pragma once
// Finishing a movie written by the muxer: the timing corrections and the integrity tag.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mp4/box_walk.h"

namespace tarvel::mp4 {

// Corrects the movie's timing in place and appends the integrity tag ("skip" box) made of
// `head` (see BuildTagHead) and a checksum of every video and audio sample.
//
// True when the tag was appended; error_code is then left as it was. False when the file
// was left untagged, with error_code set to one of the kErr* codes of box_walk.h:
// kErrSkipBoxPresent when the movie already has a "skip" box (its timing is corrected all
// the same), others for files that cannot be tagged safely (then nothing is written, except
// the timing corrections when only a track is missing). Complaints about the order of the
// sample tables are added to `messages` for the caller to show; they do not stop the call.
//
// `aborted`, when given, is asked before the file is opened, between the blocks of samples
// read back for the checksums and before the tag is written; once it answers true the call
// returns false with kErrFinishAborted, and the movie is left untagged (its timing may have
// been corrected already). Reading back a large movie takes seconds: this is how the caller's
// termination request ends it early.
//
// One call owns the file from opening to closing; calls on different files may run at once.
using FinishAbortCheck = std::function<bool()>;
bool FinishMovieFile(const std::string& path, const uint8_t* head, size_t head_length,
                     int32_t& error_code, std::vector<std::string>* messages = nullptr,
                     const FinishAbortCheck& aborted = {});

// An open movie as the finishing step works on it: a stream it reads and writes at any
// position, and the way to cut the file back to a length (which stdio lacks).
struct MovieStream {
    std::FILE* file = nullptr;
    std::function<bool(uint64_t length)> truncate;
};

// FinishMovieFile on a movie opened by the caller, who closes it afterwards (and checks
// that closing succeeds).
bool FinishMovieStream(const MovieStream& movie, const uint8_t* head, size_t head_length,
                       int32_t& error_code, std::vector<std::string>* messages = nullptr,
                       const FinishAbortCheck& aborted = {});

// A short English description of an error code of FinishMovieFile.
const char* FinishErrorText(int32_t code);

}  // namespace tarvel::mp4
