#include "app/program_args.h"

#include <cstdlib>
#include <string_view>

namespace tarvel::app {

ProgramArgs ReadProgramArgs(int argc, char** argv) {
    ProgramArgs args;
    int i = 0;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i > 0 && arg == "--") {
            ++i;
            break;
        }
        if (i > 0 && args.action == ProgramArgs::Action::Run) {
            if (arg == "-h" || arg == "--help") {
                args.action = ProgramArgs::Action::Help;
            } else if (arg == "--version") {
                args.action = ProgramArgs::Action::Version;
            }
        }
        args.forQt.emplace_back(arg);
    }
    for (; i < argc; ++i) {
        args.afterDashes.emplace_back(argv[i]);
    }
    return args;
}

bool ChooseCardArgument(const std::vector<std::string>& leftByQt,
                        const std::vector<std::string>& afterDashes, std::string* card,
                        std::string* error) {
    card->clear();
    for (const std::string& arg : leftByQt) {
        if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option '" + arg + "' (a CARD that starts with '-' goes after '--')";
            return false;
        }
    }
    if (leftByQt.size() + afterDashes.size() > 1) {
        *error = "only one CARD can be opened";
        return false;
    }
    if (!leftByQt.empty()) {
        *card = leftByQt[0];
    } else if (!afterDashes.empty()) {
        *card = afterDashes[0];
    }
    if (card->empty() && leftByQt.size() + afterDashes.size() == 1) {
        *error = "CARD is empty";
        return false;
    }
    return true;
}

std::string ProgramHelp() {
    return "Tarvel's windows: list the removable media that carry a FAT volume, or open CARD "
           "straight in the card window, to read and prepare the recorder's SD card and to "
           "list, preview and convert its records.\n"
           "Usage: tarvel [OPTIONS] [--] [CARD]\n"
           "\n"
           "Positionals:\n"
           "  CARD                        a block device (/dev/sdb1, /dev/sdb), a disk image "
           "file or a card image directory; without it the list of removable media comes "
           "first\n"
           "\n"
           "Options:\n"
           "  -h, --help                  print this help and exit\n"
           "  --version                   print the version and exit\n"
           "  --                          end of the options: what follows is CARD, even when "
           "it starts with '-'\n"
           "\n"
           "Qt's own options (such as -platform NAME or -style NAME) may come before '--'.\n"
           "Run 'tarvel-cli --help' for the card operations without windows.\n";
}

std::string MissingDisplay(bool platformOption) {
    auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (platformOption || !unset("QT_QPA_PLATFORM") || !unset("DISPLAY") ||
        !unset("WAYLAND_DISPLAY")) {
        return {};
    }
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace tarvel::app
