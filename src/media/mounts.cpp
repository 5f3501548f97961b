#include "media/mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/udisks.h"

namespace tarvel::media {
namespace fs = std::filesystem;
namespace {

std::string DevText(uint64_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

std::string ReadLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// mountinfo escapes blanks and backslashes in paths as octal sequences.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3 && ok; ++k) {
                ok = s[i + k] >= '0' && s[i + k] <= '7';
                v = v * 8 + (s[i + k] - '0');
            }
            if (ok) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// "MAJ:MIN" of a block device and of all of its partitions.
std::vector<std::string> DeviceAndPartitions(const std::string& dev) {
    std::vector<std::string> devs{dev};
    std::error_code ec;
    fs::path sys = fs::path("/sys/dev/block") / dev;
    for (const auto& entry : fs::directory_iterator(sys, ec)) {
        if (fs::exists(entry.path() / "partition", ec)) {
            std::string d = ReadLine(entry.path() / "dev");
            if (!d.empty()) {
                devs.push_back(d);
            }
        }
    }
    return devs;
}

std::vector<std::string> DevicesOf(const std::string& path, uint64_t deviceNumber) {
    if (deviceNumber != 0) {
        return DeviceAndPartitions(DevText(deviceNumber));
    }
    std::vector<std::string> devs;
    std::error_code ec;
    fs::path wanted = fs::weakly_canonical(path, ec);
    for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
        fs::path backing = entry.path() / "loop" / "backing_file";
        if (!fs::exists(backing, ec)) {
            continue;
        }
        std::string file = ReadLine(backing);
        if (!file.empty() && fs::weakly_canonical(file, ec) == wanted) {
            for (auto& d : DeviceAndPartitions(ReadLine(entry.path() / "dev"))) {
                devs.push_back(d);
            }
        }
    }
    return devs;
}

struct Mount {
    std::string dev;    // "MAJ:MIN" of the mounted device
    std::string point;  // where it is mounted
};

std::vector<Mount> MountsOf(const std::string& path, uint64_t deviceNumber) {
    std::vector<std::string> devs = DevicesOf(path, deviceNumber);
    std::vector<Mount> mounts;
    if (devs.empty()) {
        return mounts;
    }
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point)) {
            continue;
        }
        if (std::find(devs.begin(), devs.end(), dev) != devs.end()) {
            mounts.push_back({dev, Unescape(point)});
        }
    }
    return mounts;
}

// The device node of "MAJ:MIN", as the kernel names it in sysfs ("/dev/sdb1").
std::string DeviceNode(const std::string& dev) {
    std::ifstream in(fs::path("/sys/dev/block") / dev / "uevent");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) {
            return "/dev/" + line.substr(8);
        }
    }
    return {};
}

}  // namespace

std::vector<std::string> MountPointsOf(const std::string& path, uint64_t deviceNumber) {
    std::vector<std::string> points;
    for (const Mount& m : MountsOf(path, deviceNumber)) {
        points.push_back(m.point);
    }
    return points;
}

bool UnmountAll(const std::string& path, uint64_t deviceNumber) {
    std::vector<Mount> mounts = MountsOf(path, deviceNumber);
    if (mounts.empty()) {
        return true;
    }
    // What the mounted file systems hold back goes to the card first: each of them alone,
    // never every file system of the machine (a system-wide sync can take minutes).
    for (const Mount& m : mounts) {
        const int fd = ::open(m.point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    // Innermost mounts first, so that stacked mounts come down in order.
    std::reverse(mounts.begin(), mounts.end());
    std::vector<std::string> refused;  // "MAJ:MIN" of filesystems we may not unmount
    for (const Mount& m : mounts) {
        if (::umount2(m.point.c_str(), 0) != 0 && (errno == EPERM || errno == EACCES) &&
            std::find(refused.begin(), refused.end(), m.dev) == refused.end()) {
            refused.push_back(m.dev);
        }
    }
    // A desktop user may not unmount; UDisks2 may, after polkit's consent, unmount the
    // filesystems its own policy lets the user unmount.
    for (const std::string& dev : refused) {
        std::string node = DeviceNode(dev);
        if (!node.empty()) {
            UDisksUnmount(node);
        }
    }
    return MountsOf(path, deviceNumber).empty();
}

std::string DeviceNodeOf(uint64_t deviceNumber) {
    return DeviceNode(DevText(deviceNumber));
}

uint64_t PartitionDeviceAt(uint64_t diskNumber, uint64_t startSector) {
    std::error_code ec;
    fs::path sys = fs::path("/sys/dev/block") / DevText(diskNumber);
    for (const auto& entry : fs::directory_iterator(sys, ec)) {
        if (!fs::exists(entry.path() / "partition", ec) ||
            ReadLine(entry.path() / "start") != std::to_string(startSector)) {
            continue;
        }
        const std::string dev = ReadLine(entry.path() / "dev");
        const size_t colon = dev.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        try {
            return makedev(std::stoul(dev.substr(0, colon)), std::stoul(dev.substr(colon + 1)));
        } catch (...) {
            continue;
        }
    }
    return 0;
}

uint32_t PartitionStartOfDevice(uint64_t deviceNumber) {
    std::string text = ReadLine(fs::path("/sys/dev/block") / DevText(deviceNumber) / "start");
    if (text.empty()) {
        return 0;
    }
    try {
        return static_cast<uint32_t>(std::stoul(text));
    } catch (...) {
        return 0;
    }
}

}  // namespace tarvel::media
