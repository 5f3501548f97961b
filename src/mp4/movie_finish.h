#pragma once
// Finishing a movie written by the muxer: the timing corrections and the integrity tag.

#include <cstddef>
#include <cstdint>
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
// One call owns the file from opening to closing; calls on different files may run at once.
bool FinishMovieFile(const std::string& path, const uint8_t* head, size_t head_length,
                     int32_t& error_code, std::vector<std::string>* messages = nullptr);

// A short English description of an error code of FinishMovieFile.
const char* FinishErrorText(int32_t code);

}  // namespace tarvel::mp4
