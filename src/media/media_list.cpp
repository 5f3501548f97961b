#include "media/media_list.h"

#include <libudev.h>

#include <cstring>
#include <memory>

#include "media/fat_volume.h"
#include "media/raw_volume.h"
#include "media/texts.h"

namespace tarvel::media {

std::string MediaLineText(const MediaProbe& p) {
    std::string line = p.path + ", " + ByteSizeText(static_cast<int64_t>(p.volumeLength)) + ", " +
                       FatTypeText(p.type);
    if (p.volumeEmpty) {
        line += ", formatted";
    }
    return line;
}

bool MediaLineIsFat32(const std::string& line) {
    return line.find(",  FAT32") != std::string::npos;
}

std::string MediaLinePath(const std::string& line) {
    // The size part is the first ", " followed by a digit; a path may hold ", " itself.
    for (size_t at = line.find(", "); at != std::string::npos; at = line.find(", ", at + 1)) {
        if (at + 2 < line.size() && line[at + 2] >= '0' && line[at + 2] <= '9') {
            return line.substr(0, at);
        }
    }
    return line;
}

std::optional<MediaProbe> ProbeMedium(const std::string& path, bool* openFailed) {
    *openFailed = false;
    RawVolume::OpenError error;
    auto volume = RawVolume::Open(path, false, &error);
    if (!volume) {
        *openFailed = error == RawVolume::OpenError::CannotOpen;
        return std::nullopt;
    }
    auto fat = FatVolume::Attach(*volume);
    if (!fat) {
        return std::nullopt;
    }
    MediaProbe probe;
    probe.path = path;
    probe.volumeLength = volume->VolumeLength();
    probe.type = fat->Geometry().Type();
    uint8_t sector[kSectorSize];
    probe.volumeEmpty =
        volume->ReadSector(static_cast<uint64_t>(fat->Geometry().Fat1Sector), sector) == 0 &&
        FatSectorShowsEmptyVolume(probe.type, sector);
    return probe;
}

std::vector<std::string> RemovableBlockDevices() {
    std::vector<std::string> paths;
    std::unique_ptr<udev, decltype(&udev_unref)> u(udev_new(), udev_unref);
    if (!u) {
        return paths;
    }
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> e(udev_enumerate_new(u.get()),
                                                                       udev_enumerate_unref);
    udev_enumerate_add_match_subsystem(e.get(), "block");
    udev_enumerate_scan_devices(e.get());
    for (udev_list_entry* it = udev_enumerate_get_list_entry(e.get()); it;
         it = udev_list_entry_get_next(it)) {
        udev_device* dev = udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(it));
        if (!dev) {
            continue;
        }
        const char* type = udev_device_get_devtype(dev);
        udev_device* disk = dev;
        if (type && std::strcmp(type, "partition") == 0) {
            disk = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
        }
        const char* removable = disk ? udev_device_get_sysattr_value(disk, "removable") : nullptr;
        const char* node = udev_device_get_devnode(dev);
        bool wanted = removable && std::strcmp(removable, "1") == 0 && node;
        if (wanted && type && std::strcmp(type, "disk") == 0) {
            // A partitioned disk is listed through its partitions.
            const char* size = udev_device_get_sysattr_value(dev, "size");
            wanted = size && std::strcmp(size, "0") != 0;
        }
        if (wanted) {
            paths.emplace_back(node);
        }
        udev_device_unref(dev);
    }
    return paths;
}

MediaList ListRemovableDrives() {
    MediaList list;
    std::vector<std::string> devices = RemovableBlockDevices();
    for (const std::string& path : devices) {
        bool openFailed = false;
        auto probe = ProbeMedium(path, &openFailed);
        if (openFailed) {
            list.messages.push_back("can't open " + path);
            continue;
        }
        if (probe) {
            // A whole disk whose volume sits in a partition is listed through the partition.
            bool partitionListed = false;
            for (const std::string& other : devices) {
                if (other != path && other.rfind(path, 0) == 0) {
                    partitionListed = true;
                }
            }
            if (!partitionListed) {
                list.lines.push_back(MediaLineText(*probe));
                list.probes.push_back(*probe);
            }
        }
    }
    return list;
}

}  // namespace tarvel::media
