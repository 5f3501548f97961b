#include "media/device_access.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "media/input_file.h"
#include "media/media_list.h"
#include "media/udisks.h"

namespace tarvel::media {
namespace {

bool IsGoneErrno(int err) {
    return err == ENOENT || err == ENXIO || err == ENODEV || err == ENOMEDIUM;
}

bool IsPermissionErrno(int err) {
    return err == EACCES || err == EPERM;
}

DeviceRefusal RefusalOfErrno(int err) {
    if (IsPermissionErrno(err)) {
        return DeviceRefusal::Kernel;
    }
    return IsGoneErrno(err) ? DeviceRefusal::Gone : DeviceRefusal::Other;
}

int Fail(DeviceOpenFailure* failure, DeviceRefusal refusal, int err, std::string detail = {}) {
    failure->refusal = refusal;
    failure->sysError = err;
    failure->detail = std::move(detail);
    return -1;
}

// A descriptor from the daemon is used only when it is the very device that was named.
bool SameBlockDevice(int fd, dev_t device) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device;
}

int OpenThroughUDisks2(const std::string& path, dev_t device, bool writable, int directError,
                       DeviceOpenFailure* failure) {
    // UDisks2 knows device nodes and their /dev symlinks, not relative paths.
    std::error_code ec;
    std::string node = std::filesystem::canonical(path, ec).string();
    UDisksResult result;
    int fd = UDisksOpenDevice(ec ? path : node, writable, &result);
    if (fd >= 0) {
        if (SameBlockDevice(fd, device)) {
            *failure = {};
            return fd;
        }
        ::close(fd);
        return Fail(failure, DeviceRefusal::Other, directError,
                    "UDisks2 handed over a descriptor of another device");
    }
    struct stat now {};
    if (result.outcome != UDisksOutcome::NotAuthorized &&
        (::stat(path.c_str(), &now) != 0 || now.st_rdev != device)) {
        // The card went while the daemon was asked.
        return Fail(failure, DeviceRefusal::Gone, ENODEV);
    }
    switch (result.outcome) {
        case UDisksOutcome::NotAuthorized:
            return Fail(failure, DeviceRefusal::Polkit, directError, result.errorMessage);
        case UDisksOutcome::Unreachable:
            return Fail(failure, DeviceRefusal::Kernel, directError,
                        "UDisks2 is not reachable on the system bus to ask for it");
        case UDisksOutcome::UnknownDevice:
            return Fail(failure, DeviceRefusal::Kernel, directError,
                        "UDisks2 does not manage this device");
        case UDisksOutcome::Ok:
        case UDisksOutcome::Unsupported:
        case UDisksOutcome::Failed:
            break;
    }
    return Fail(failure, DeviceRefusal::Other, directError,
                "UDisks2 could not open it: " + result.errorMessage);
}

bool InGroup(gid_t gid) {
    if (::getegid() == gid) {
        return true;
    }
    int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = ::getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == gid) {
            return true;
        }
    }
    return false;
}

bool CanOpenRemovableDevicesDirectly() {
    if (::geteuid() == 0) {
        return true;
    }
    std::vector<std::string> devices = RemovableBlockDevices();
    for (const std::string& path : devices) {
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) {
            return true;
        }
    }
    if (!devices.empty()) {
        return false;
    }
    // No card present to try: the group that owns block devices on this system.
    struct group* disk = ::getgrnam("disk");
    return disk && InGroup(disk->gr_gid);
}

}  // namespace

std::string DeviceOpenFailureText(const DeviceOpenFailure& failure) {
    const std::string sys = failure.sysError ? std::strerror(failure.sysError) : "";
    const std::string detail = failure.detail.empty() ? "" : "; " + failure.detail;
    switch (failure.refusal) {
        case DeviceRefusal::None:
            return "";
        case DeviceRefusal::Kernel:
            return "permission refused by the kernel (" + sys + ")" + detail;
        case DeviceRefusal::Polkit:
            return "permission refused by polkit" +
                   (failure.detail.empty() ? "" : " (" + failure.detail + ")");
        case DeviceRefusal::Gone:
            return "the device is gone (" + sys + ")";
        case DeviceRefusal::Other:
            return failure.detail.empty() ? sys : failure.detail;
    }
    return sys;
}

int OpenVolumeDescriptor(const std::string& path, bool writable, DeviceAccess access,
                         DeviceOpenFailure* failure) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        return Fail(failure, RefusalOfErrno(err), err);
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        // Opening a FIFO would wait for a writer; a directory or character device is no
        // volume either.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "a special file";
        return Fail(failure, DeviceRefusal::Other, err,
                    std::string("it is ") + what + ", not a disk image file or block device");
    }
    // Opened without blocking and checked again on the descriptor, in case the name was
    // replaced by a FIFO since the check above.
    int err = 0;
    int fd = OpenInputFd(path, (writable ? O_RDWR : O_RDONLY) | O_NOCTTY, &err);
    if (fd >= 0) {
        *failure = {};
        return fd;
    }
    if (IsPermissionErrno(err) && S_ISBLK(st.st_mode) && access == DeviceAccess::AskUDisks2) {
        return OpenThroughUDisks2(path, st.st_rdev, writable, err, failure);
    }
    return Fail(failure, RefusalOfErrno(err), err);
}

bool IsUserAdmin() {
    return CanOpenRemovableDevicesDirectly() || UDisksReachable();
}

}  // namespace tarvel::media
