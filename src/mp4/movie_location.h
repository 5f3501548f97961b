#pragma once
// The place where a movie was made, in its user data: a "©xyz" box under moov/udta with an
// ISO 6709 text ("+53.3613-006.5056/"), which ffprobe shows as `location` and photo
// managers read.

#include <string>

#include "base/outcome.h"

namespace tarvel::mp4 {

// Adds the place to the movie at `path`. The movie's "moov" must be its last box, as the
// muxer writes it: the box then grows at the file's end and no sample moves, so a checksum
// of the samples is the same before and after. Failed (the file as it was) otherwise.
base::Outcome AddMovieLocation(const std::string& path, const std::string& iso6709);

}  // namespace tarvel::mp4
