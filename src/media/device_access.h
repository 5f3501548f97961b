#pragma once
// The one door to a card's bytes: image files and block devices are opened directly;
// a block device that the kernel refuses to this process for lack of permission is
// asked of UDisks2, whose polkit check shows the desktop's password prompt, so the
// program never needs to run as root.

#include <string>

namespace tarvel::media {

// Who kept a device from being opened.
enum class DeviceRefusal {
    None,
    Kernel,  // no permission, and UDisks2 could not be asked or does not know the device
    Polkit,  // UDisks2 asked polkit, which said no
    Gone,    // the path or the device behind it no longer exists
    Other,   // anything else (a read-only medium, an unsupported file type, a daemon error)
};

struct DeviceOpenFailure {
    DeviceRefusal refusal = DeviceRefusal::None;
    int sysError = 0;    // errno of the direct open
    std::string detail;  // what UDisks2 answered, when it was asked
};

// "permission refused by polkit (Not authorized to perform operation)" and the like.
std::string DeviceOpenFailureText(const DeviceOpenFailure& failure);

enum class DeviceAccess {
    DirectOnly,  // never ask (the media list must not raise a password prompt)
    AskUDisks2,
};

// Opens the image file or block device `path` for reading (and writing when `writable`).
// Returns a close-on-exec descriptor owned by the caller, or -1 with *failure filled.
// Directories, FIFOs and other files are refused without being opened.
int OpenVolumeDescriptor(const std::string& path, bool writable, DeviceAccess access,
                         DeviceOpenFailure* failure);

// Whether this process can reach removable block devices: it may open them itself
// (root, or the group that owns them), or UDisks2 is reachable on the system bus to open
// them after the desktop's password prompt.
bool IsUserAdmin();

}  // namespace tarvel::media
