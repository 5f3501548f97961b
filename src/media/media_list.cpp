#include "media/media_list.h"

#include <libudev.h>

#include <cstdlib>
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

std::optional<MediaProbe> ProbeMedium(const std::string& path, bool* openFailed,
                                      DeviceOpenFailure* failure) {
    *openFailed = false;
    RawVolume::OpenError error;
    auto volume = RawVolume::Open(path, false, &error, nullptr, failure, DeviceAccess::DirectOnly);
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

std::optional<MediaProbe> ProbeFromUdev(const RemovableDevice& device) {
    if (device.fsType != "vfat") {
        return std::nullopt;
    }
    MediaProbe probe;
    probe.path = device.path;
    probe.volumeLength = device.bytes;
    if (device.fsVersion == "FAT32") {
        probe.type = FatType::Fat32;
    } else if (device.fsVersion == "FAT16") {
        probe.type = FatType::Fat16;
    } else if (device.fsVersion == "FAT12") {
        probe.type = FatType::Fat12;
    } else {
        return std::nullopt;
    }
    return probe;
}

std::vector<RemovableDevice> FindRemovableDevices() {
    std::vector<RemovableDevice> devices;
    std::unique_ptr<udev, decltype(&udev_unref)> u(udev_new(), udev_unref);
    if (!u) {
        return devices;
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
        const char* size = udev_device_get_sysattr_value(dev, "size");
        bool wanted = removable && std::strcmp(removable, "1") == 0 && node;
        if (wanted && type && std::strcmp(type, "disk") == 0) {
            // A partitioned disk is listed through its partitions.
            wanted = size && std::strcmp(size, "0") != 0;
        }
        if (wanted) {
            RemovableDevice d;
            d.path = node;
            // sysfs counts 512-byte units whatever the device's own sector size.
            d.bytes = size ? std::strtoull(size, nullptr, 10) * 512 : 0;
            const char* fsType = udev_device_get_property_value(dev, "ID_FS_TYPE");
            const char* fsVersion = udev_device_get_property_value(dev, "ID_FS_VERSION");
            d.fsType = fsType ? fsType : "";
            d.fsVersion = fsVersion ? fsVersion : "";
            devices.push_back(std::move(d));
        }
        udev_device_unref(dev);
    }
    return devices;
}

std::vector<std::string> RemovableBlockDevices() {
    std::vector<std::string> paths;
    for (const RemovableDevice& d : FindRemovableDevices()) {
        paths.push_back(d.path);
    }
    return paths;
}

MediaList ListRemovableDrives() {
    MediaList list;
    std::vector<RemovableDevice> devices = FindRemovableDevices();
    for (const RemovableDevice& device : devices) {
        const std::string& path = device.path;
        bool openFailed = false;
        DeviceOpenFailure failure;
        auto probe = ProbeMedium(path, &openFailed, &failure);
        if (openFailed && failure.refusal == DeviceRefusal::Kernel && !device.fsType.empty()) {
            // Not readable by this user: listed from udev, opened later through UDisks2.
            probe = ProbeFromUdev(device);
        } else if (openFailed) {
            list.messages.push_back("can't open " + path);
            continue;
        }
        if (probe) {
            // A whole disk whose volume sits in a partition is listed through the partition.
            bool partitionListed = false;
            for (const RemovableDevice& other : devices) {
                if (other.path != path && other.path.rfind(path, 0) == 0) {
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
