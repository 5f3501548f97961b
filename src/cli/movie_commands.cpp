#include <cstdio>

#include "cli/commands.h"

namespace tarvel::cli {

int CmdFinish(const Args&) {
    std::fputs("tarvel-cli: finish is not available yet\n", stderr);
    return kExitUsage;
}

int CmdVerify(const Args&) {
    std::fputs("tarvel-cli: verify is not available yet\n", stderr);
    return kExitUsage;
}

}  // namespace tarvel::cli
