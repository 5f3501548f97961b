#include <cstdio>

#include "cli/commands.h"

namespace tarvel::cli {
namespace {
int NotYet(const char* name) {
    std::fprintf(stderr, "tarvel-cli: %s is not available yet\n", name);
    return kExitUsage;
}
}  // namespace

int CmdList(const Args&) {
    return NotYet("list");
}
int CmdDump(const Args&) {
    return NotYet("dump");
}
int CmdBattery(const Args&) {
    return NotYet("battery");
}
int CmdSlots(const Args&) {
    return NotYet("slots");
}
int CmdDeleteLast(const Args&) {
    return NotYet("delete-last");
}

}  // namespace tarvel::cli
