#include "card/format_command.h"

#include <sys/stat.h>

#include <filesystem>

#include "media/mounts.h"

namespace tarvel::card {

FormatCommand FormatCardCommand(const std::string& pathIn, uint32_t partitionStart,
                                uint64_t volumeLength, const std::string& desktopDialog,
                                const std::string& mkfs) {
    FormatCommand command;
    std::error_code ec;
    // Absolute, so that no path can be taken for an option.
    const std::string path = std::filesystem::absolute(pathIn, ec).string();
    struct stat st {};
    if (ec || pathIn.empty() || ::stat(path.c_str(), &st) != 0 ||
        !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        command.error = pathIn + " is neither a block device nor a disk image file";
        return command;
    }
    if (S_ISBLK(st.st_mode) && !desktopDialog.empty()) {
        command.ok = true;
        command.tool = FormatTool::DesktopDialog;
        command.program = desktopDialog;
        command.args = {"--block-device=" + path, "--format-device"};
        return command;
    }
    if (mkfs.empty()) {
        command.error = "mkfs.fat is not installed";
        return command;
    }
    command.ok = true;
    command.tool = FormatTool::Mkfs;
    command.program = mkfs;
    command.args = {"-F", "32"};
    if (S_ISREG(st.st_mode) && partitionStart != 0) {
        command.args.insert(command.args.end(), {"--offset", std::to_string(partitionStart)});
        command.args.push_back(path);
        command.args.push_back(std::to_string(volumeLength / 1024));
    } else {
        command.args.push_back(path);
    }
    return command;
}

std::string FormatCardQuestion(const Card& card) {
    return "Do you really want to format\nthe removable media " + card.DriveText() +
           " ?\nEverything on it will be lost.";
}

bool PrepareFormat(const std::string& path, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = path + " cannot be found";
        return false;
    }
    const uint64_t device = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    if (!media::UnmountAll(path, device)) {
        *error = path + " is in use and cannot be unmounted";
        return false;
    }
    return true;
}

}  // namespace tarvel::card
