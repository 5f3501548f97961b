#pragma once
// The real program on an X display of its own (Xvfb), closed the way a user closes it: the
// window system asks each of its windows to close (WM_DELETE_WINDOW), round after round,
// until the program has ended or the time is up.

#include <string>

namespace tarvel::x_session {

struct ProgramRun {
    bool skipped = false;  // no Xvfb or no X client library: nothing was run
    std::string why;       // why skipped, or what went wrong on the way
    bool windowShown = false;
    bool ended = false;             // ended within the time after the first close request
    int closeRounds = 0;            // rounds of close requests sent
    int exitStatus = -1;            // the exit status, or -1 when killed or not ended
    std::string err;                // what the program wrote to stderr
    long long longestStallMs = -1;  // the stall probe's longest stall of the run
};

// Starts `program CARD` on a fresh Xvfb display with the stall probe on (and the card in a
// slow reader when `slowCard`), waits for its first window and for `settleMs` more, then
// closes its windows until it ends. Files go to `work`.
ProgramRun RunAndClose(const std::string& program, const std::string& card, const std::string& work,
                       int settleMs, bool slowCard);

}  // namespace tarvel::x_session
