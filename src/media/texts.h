#pragma once
// Texts the media list and the card windows share.

#include <cstdint>
#include <string>

namespace tarvel {

// Byte count as the program writes sizes: 7,944,011,776 -> "7.398GB", 1536 -> "1.5kB".
std::string ByteSizeText(int64_t bytes);

// The version text derived from a build date in the form "Mmm dd yyyy" ("Oct 13 2015" ->
// "5.301").
std::string VersionText(const char* buildDate);

}  // namespace tarvel
