#pragma once
// "Format card": what to run for a card that is neither marked out nor freshly formatted.
// The desktop's own format dialog for a block device where one is installed; otherwise a
// FAT32 format with mkfs.fat after the question. Commands are argument lists for running
// without a shell, on a path checked to be a block device or an image file.

#include <cstdint>
#include <string>
#include <vector>

#include "card/card.h"

namespace tarvel::card {

enum class FormatTool { DesktopDialog, Mkfs };

struct FormatCommand {
    bool ok = false;
    std::string error;  // why nothing can be run
    FormatTool tool = FormatTool::Mkfs;
    std::string program;
    std::vector<std::string> args;
};

// `desktopDialog` and `mkfs` are the programs found on this machine (empty when missing).
// A partitioned image file is formatted in its partition (offset and size from the card).
FormatCommand FormatCardCommand(const std::string& path, uint32_t partitionStart,
                                uint64_t volumeLength, const std::string& desktopDialog,
                                const std::string& mkfs);

std::string FormatCardQuestion(const Card& card);

// Takes every mount of the device or image down before mkfs.fat writes it; false (with
// *error set) when one stays mounted.
bool PrepareFormat(const std::string& path, std::string* error);

}  // namespace tarvel::card
