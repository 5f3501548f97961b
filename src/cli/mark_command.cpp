#include <cstdio>

#include "cli/commands.h"

namespace tarvel::cli {

int CmdMark(const Args&) {
    std::fputs("tarvel-cli: mark is not available yet\n", stderr);
    return kExitUsage;
}

}  // namespace tarvel::cli
