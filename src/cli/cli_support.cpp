#include "cli/cli_support.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace tarvel::cli {
namespace fs = std::filesystem;

std::unique_ptr<card::Card> OpenCardArgument(const std::string& path, int* exitCode) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        std::fprintf(stderr, "tarvel-cli: %s: no such file, device or directory\n", path.c_str());
        *exitCode = kExitUsage;
        return nullptr;
    }
    if (fs::is_directory(status)) {
        bool hasInfo = false;
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            hasInfo = hasInfo || strcasecmp(entry.path().filename().c_str(), "hc00info.hcf") == 0;
        }
        if (!hasInfo) {
            std::fprintf(stderr, "tarvel-cli: %s: not a card image directory (no hc00info.hcf)\n",
                         path.c_str());
            *exitCode = kExitUsage;
            return nullptr;
        }
        auto c = std::make_unique<card::Card>(path, true);
        c->OpenCardVolume();
        return c;
    }
    media::RawVolume::OpenError error;
    int sysError = 0;
    if (!media::RawVolume::Open(path, false, &error, &sysError)) {
        if (error == media::RawVolume::OpenError::CannotOpen) {
            std::fprintf(stderr, "tarvel-cli: %s: cannot open: %s\n", path.c_str(),
                         std::strerror(sysError));
        } else {
            std::fprintf(stderr, "tarvel-cli: %s: %s\n", path.c_str(), media::OpenErrorText(error));
        }
        *exitCode = kExitUsage;
        return nullptr;
    }
    auto c = std::make_unique<card::Card>(path, false);
    card::Message message;
    if (!c->OpenCardVolume(&message)) {
        std::fprintf(stderr, "%s\n", message.text.c_str());
        *exitCode = kExitFailed;
        return nullptr;
    }
    return c;
}

bool CheckRingWritable(const card::Card& card) {
    if (card.ImageMode()) {
        std::fprintf(stderr, "tarvel-cli: a card image is read only; nothing was written\n");
        return false;
    }
    if (!card.State().MarkedOut) {
        std::fprintf(stderr, "tarvel-cli: %s: the card is not marked out; nothing was written\n",
                     card.DriveText().c_str());
        return false;
    }
    return true;
}

std::optional<int32_t> ParseNumber(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<int32_t>(std::stol(text));
}

bool Confirm(const std::string& question, bool yes, int* exitCode) {
    if (yes) {
        return true;
    }
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "tarvel-cli: this changes the card; add --yes to go ahead\n");
        *exitCode = kExitUsage;
        return false;
    }
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::string answer;
    std::getline(std::cin, answer);
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") {
        return true;
    }
    *exitCode = kExitOk;  // "No" ends the command without a change
    return false;
}

void PrintMessage(const card::Message& message, bool ok) {
    std::fprintf(ok ? stdout : stderr, "%s\n", message.text.c_str());
}

}  // namespace tarvel::cli
