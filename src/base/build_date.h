#pragma once

namespace tarvel::base {

// The program's build date, "Mmm dd yyyy" as the compiler's __DATE__ writes it. The build
// chooses it once for the whole tree (so that both programs, the desktop metadata and the
// package carry the same version) and honours SOURCE_DATE_EPOCH; kept in a file of its own
// so that only this file is rebuilt when the date moves on.
const char* BuildDate();

}  // namespace tarvel::base
