#pragma once
// The command line of the windows: tarvel [OPTIONS] [--] [CARD]. It is read in two steps:
// --help and --version before Qt starts (they need no display), and CARD once Qt has taken
// its own options (-platform, -style, ...) from what came before "--". Whatever follows "--"
// is CARD, even when it starts with '-', and never reaches Qt.

#include <string>
#include <vector>

namespace tarvel::app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the windows could not be shown
inline constexpr int kExitUsage = 2;   // bad usage, or CARD cannot be found

struct ProgramArgs {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    // argv[0] and the arguments before "--", for QApplication (which removes its own).
    std::vector<std::string> forQt;
    // The arguments after "--".
    std::vector<std::string> afterDashes;
};

ProgramArgs ReadProgramArgs(int argc, char** argv);

// The medium to open from what Qt left of the arguments before "--" (program name removed)
// and those after it: empty for none. On bad usage returns false with *error set.
bool ChooseCardArgument(const std::vector<std::string>& leftByQt,
                        const std::vector<std::string>& afterDashes, std::string* card,
                        std::string* error);

// The text of --help.
std::string ProgramHelp();

// Why no window can be opened when neither a platform nor a display was given; empty when
// Qt should try. `platformOption` tells whether -platform is among Qt's arguments.
std::string MissingDisplay(bool platformOption);

}  // namespace tarvel::app
