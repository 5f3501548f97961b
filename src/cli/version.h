#pragma once

namespace tarvel::cli {

// The compiler's build date, "Mmm dd yyyy"; kept in a file of its own so that only that
// file is rebuilt each day.
const char* BuildDate();

}  // namespace tarvel::cli
