// tarvel-cli: the card operations without windows.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(const tarvel::cli::Args&);
    std::string_view usage;
};

constexpr Command kCommands[] = {
    {"media", tarvel::cli::CmdMedia, "media"},
    {"info", tarvel::cli::CmdInfo, "info CARD"},
    {"clear", tarvel::cli::CmdClear, "clear CARD [--full] [--yes]"},
    {"recover", tarvel::cli::CmdRecover, "recover CARD [--yes]"},
    {"mark", tarvel::cli::CmdMark, "mark CARD [--percent P] [--yes]"},
    {"list", tarvel::cli::CmdList, "list CARD"},
    {"dump", tarvel::cli::CmdDump, "dump CARD --record N [--short]"},
    {"battery", tarvel::cli::CmdBattery, "battery CARD --record N --out DIR"},
    {"slots", tarvel::cli::CmdSlots, "slots CARD [--first F] [--count C] | slots CARD --record N"},
    {"delete-last", tarvel::cli::CmdDeleteLast, "delete-last CARD [--yes]"},
    {"convert", tarvel::cli::CmdConvert,
     "convert CARD --out DIR [--record N]... [--range FIRST:LAST]"},
    {"finish", tarvel::cli::CmdFinish, "finish MOVIE [--field-coded]"},
    {"verify", tarvel::cli::CmdVerify, "verify MOVIE..."},
};

void PrintUsage() {
    std::fputs("usage: tarvel-cli COMMAND [ARGS]\n", stderr);
    for (const Command& c : kCommands) {
        std::fprintf(stderr, "  tarvel-cli %.*s\n", static_cast<int>(c.usage.size()),
                     c.usage.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage();
        return tarvel::cli::kExitUsage;
    }
    const std::string_view name = argv[1];
    for (const Command& c : kCommands) {
        if (c.name == name) {
            tarvel::cli::Args args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "tarvel-cli: unknown command '%s'\n", argv[1]);
    PrintUsage();
    return tarvel::cli::kExitUsage;
}
