#include <cstdio>

#include "cli/commands.h"

namespace tarvel::cli {

int CmdMedia(const Args&) { return kExitOk; }
int CmdInfo(const Args&) { return kExitUsage; }
int CmdClear(const Args&) { return kExitUsage; }
int CmdRecover(const Args&) { return kExitUsage; }

}  // namespace tarvel::cli
