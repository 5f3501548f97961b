#pragma once
// What the tarvel-cli commands share: opening CARD, reading numbers and confirmations.

#include <memory>
#include <optional>
#include <string>

#include "card/card.h"
#include "cli/commands.h"

namespace tarvel::cli {

// Opens CARD as the windows would: a directory is a card image (it must hold
// hc00info.hcf), a file or device must hold a FAT volume. On bad input prints the reason
// and returns nullptr with *exitCode set.
std::unique_ptr<card::Card> OpenCardArgument(const std::string& path, int* exitCode);

// Commands that change the ring need a marked-out real card: prints why not and returns
// false otherwise.
bool CheckRingWritable(const card::Card& card);

// A whole number from 0 on, in decimal ("12"); nothing for anything else.
std::optional<int32_t> ParseNumber(const std::string& text);

// Asks `question` on a terminal; without one, only --yes agrees. *exitCode is set to the
// usage code when no answer could be had.
bool Confirm(const std::string& question, bool yes, int* exitCode);

// Prints a command's message: to stdout when it reports success, else to stderr.
void PrintMessage(const card::Message& message, bool ok);

}  // namespace tarvel::cli
