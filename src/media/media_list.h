#pragma once
// The list of removable media that carry a FAT volume.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/fat_geometry.h"

namespace tarvel::media {

// What one medium shows in the list.
struct MediaProbe {
    std::string path;
    uint64_t volumeLength = 0;
    FatType type = FatType::Fat32;
    bool volumeEmpty = false;
};

// "/dev/sdb1, 7.398GB,  FAT32, formatted": the path, the size, the type and the fresh mark.
std::string MediaLineText(const MediaProbe& probe);

// Whether a media line names a FAT32 volume (the only kind that can be opened).
bool MediaLineIsFat32(const std::string& line);

// The path at the start of a media line.
std::string MediaLinePath(const std::string& line);

// Reads the boot sector and first FAT sector of `path`. Nothing when the path cannot be
// opened (*openFailed set) or holds no usable FAT boot sector.
std::optional<MediaProbe> ProbeMedium(const std::string& path, bool* openFailed);

struct MediaList {
    std::vector<std::string> lines;
    std::vector<MediaProbe> probes;  // what each line was made from, in the same order
    // "can't open PATH" for each medium that could not be opened.
    std::vector<std::string> messages;
};

// Removable block devices (partitions, and disks without partitions) found through udev,
// each probed. Devices without a FAT volume are left out silently.
MediaList ListRemovableDrives();

// Block device paths that ListRemovableDrives looks at, in udev order.
std::vector<std::string> RemovableBlockDevices();

}  // namespace tarvel::media
