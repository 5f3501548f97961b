#include "cli/cli_support.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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
    media::DeviceOpenFailure failure;
    if (!media::RawVolume::Open(path, false, &error, &sysError, &failure)) {
        if (error == media::RawVolume::OpenError::CannotOpen) {
            std::fprintf(stderr, "tarvel-cli: %s: cannot open: %s\n", path.c_str(),
                         media::DeviceOpenFailureText(failure).c_str());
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

void PrintOutcome(const base::Outcome& outcome) {
    if (!outcome.message.empty()) {
        std::fprintf(outcome.Ok() ? stdout : stderr, "%s\n", outcome.message.c_str());
    }
    if (!outcome.detail.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarvel-cli: %s\n", outcome.detail.c_str());
    }
}

bool OpenCardRecords(const std::string& path, CardRecords* out, int* exitCode) {
    out->card = OpenCardArgument(path, exitCode);
    if (!out->card) {
        return false;
    }
    if (!out->card->State().MarkedOut) {
        // The records window is there only for a marked-out card.
        std::fprintf(stderr, "tarvel-cli: %s: the card is not marked out; it holds no records\n",
                     out->card->DriveText().c_str());
        *exitCode = kExitFailed;
        return false;
    }
    out->session = std::make_unique<stream::RecordsSession>(*out->card);
    out->session->LoadAll();
    return true;
}

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
}

}  // namespace

void StopOnInterrupt() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() {
    return interrupted != 0;
}

base::Outcome WaitShowingProgress(const base::Job& job, const std::function<std::string()>& status,
                                  const std::function<void()>& stop) {
    const bool progress = ::isatty(STDERR_FILENO) != 0;
    size_t shown = 0;
    // Progress ten times a second; the end is seen the moment it comes.
    while (!job.WaitForEnd(std::chrono::milliseconds(100))) {
        if (Interrupted()) {
            stop();
        } else if (progress) {
            char percent[8];
            std::snprintf(percent, sizeof percent, "%3d%%", job.Percent());
            const std::string text = status ? status() : percent;
            std::fprintf(stderr, "\r%s%*s", text.c_str(),
                         static_cast<int>(shown > text.size() ? shown - text.size() : 0), "");
            shown = std::max(shown, text.size());
        }
    }
    if (progress && shown > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
    }
    return job.Result();
}

base::Outcome WaitShowingProgress(base::Job& job, const std::function<std::string()>& status) {
    return WaitShowingProgress(static_cast<const base::Job&>(job), status,
                               [&job] { job.RequestStop(); });
}

int ReportConversion(const std::vector<std::string>& movies,
                     const std::vector<std::string>& messages, const base::Outcome& outcome,
                     bool printMovies) {
    if (printMovies) {
        for (const auto& path : movies) {
            std::printf("%s\n", path.c_str());
        }
    }
    std::fflush(stdout);
    for (const auto& message : messages) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    if (outcome.IsStopped()) {
        std::fprintf(stderr, "Conversion interrupted!\n");
        return kExitFailed;
    }
    if (outcome.IsFailed()) {
        std::fprintf(stderr, "%s\n", outcome.message.c_str());
        if (!outcome.detail.empty()) {
            std::fprintf(stderr, "tarvel-cli: %s\n", outcome.detail.c_str());
        }
        return kExitFailed;
    }
    if (outcome.code != 0) {
        std::fprintf(stderr, "tarvel-cli: movie left without its tag (code %d)\n", outcome.code);
    }
    return kExitOk;
}

}  // namespace tarvel::cli
