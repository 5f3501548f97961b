#pragma once
// A small client of UDisks2 on the system bus: descriptors of block devices that the
// process may not open itself, and unmounting their filesystems. polkit decides on the
// daemon's side and may show the desktop's password prompt, so every call here may wait
// for the user.

#include <cstdint>
#include <string>

namespace tarvel::media {

enum class UDisksOutcome {
    Ok,
    Unreachable,    // no system bus, or no UDisks2 on it
    NotAuthorized,  // polkit said no (or the user dismissed the prompt)
    UnknownDevice,  // UDisks2 has no block object for the path
    Unsupported,    // the daemon lacks a method that the request needs
    Failed,         // any other error the daemon reported
};

struct UDisksResult {
    UDisksOutcome outcome = UDisksOutcome::Failed;
    std::string errorName;     // the D-Bus error name, when there was one
    std::string errorMessage;  // its message, or what went wrong on our side
};

// Asks for a descriptor of the block device `devicePath`, read-write or read-only. Returns
// the descriptor (close-on-exec, owned by the caller) or -1.
int UDisksOpenDevice(const std::string& devicePath, bool writable, UDisksResult* result);

// Unmounts the filesystem on the block device `devicePath` (Filesystem.Unmount).
UDisksResult UDisksUnmount(const std::string& devicePath);

// Formats the block device `devicePath` as FAT32 with an empty label (Block.Format "vfat",
// "mkfs-args" -F 32, which daemons before 2.10 ignore, choosing FAT32 by size), the
// device's mounts torn down first, and waits for the daemon's job to end. The daemon's
// object must be the device `deviceNumber` (its DeviceNumber property), or nothing is asked.
UDisksResult UDisksFormatFat32(const std::string& devicePath, uint64_t deviceNumber);

// Whether UDisks2 runs on the system bus or can be started there.
bool UDisksReachable();

// The object path UDisks2 gives the block device of kernel name `name` ("sdb1"), for
// daemons without Manager.ResolveDevice.
std::string UDisksBlockObjectPath(const std::string& name);

}  // namespace tarvel::media
