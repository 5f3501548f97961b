#pragma once
// Mounts of a block device or image file, and taking them down before raw writes.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::media {

// Mount points of the device `deviceNumber` (st_rdev) and of its partitions, or, for an
// image file (deviceNumber 0), of every loop device backed by `path` and their partitions.
std::vector<std::string> MountPointsOf(const std::string& path, uint64_t deviceNumber);

// Syncs each file system mounted from the device or image (those alone) and unmounts every
// mount point; a filesystem the process may not unmount itself is handed to UDisks2
// (Filesystem.Unmount, with polkit's prompt). Returns false when one of them stays mounted.
bool UnmountAll(const std::string& path, uint64_t deviceNumber);

// The device node the kernel gives block device `deviceNumber` ("/dev/sdb1"), from sysfs;
// empty when sysfs does not know it.
std::string DeviceNodeOf(uint64_t deviceNumber);

// The partition of disk `diskNumber` that starts at `startSector`, as a device number; 0 when
// the disk has no such partition device.
uint64_t PartitionDeviceAt(uint64_t diskNumber, uint64_t startSector);

// Start sector of a partition device from sysfs (/sys/dev/block/MAJ:MIN/start); 0 for a
// whole disk or when sysfs does not say.
uint32_t PartitionStartOfDevice(uint64_t deviceNumber);

}  // namespace tarvel::media
