#include "media/medium_identity.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace tarvel::media {
namespace fs = std::filesystem;
namespace {

std::string FirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::string DiskSerialOf(uint64_t rdev) {
    std::error_code ec;
    fs::path dev = fs::path("/sys/dev/block") /
                   (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    fs::path disk = fs::canonical(dev, ec);
    if (ec) {
        return {};
    }
    if (fs::exists(disk / "partition", ec)) {
        disk = disk.parent_path();
    }
    // SD cards in an MMC slot carry their own serial and CID; SCSI and USB readers a WWN or
    // the reader's serial; NVMe and virtio disks a serial file of their own.
    for (const fs::path& p : {disk / "device" / "cid", disk / "device" / "serial",
                              disk / "device" / "wwid", disk / "wwid", disk / "serial"}) {
        std::string value = FirstLine(p);
        if (!value.empty()) {
            return p.filename().string() + ":" + value;
        }
    }
    return {};
}

int IdentifyMedium(int fd, bool withSerial, MediumIdentity* identity) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    MediumIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.links = st.st_nlink;
    if (S_ISBLK(st.st_mode)) {
        id.blockDevice = true;
        id.rdev = st.st_rdev;
        uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            size = 0;
        }
        id.size = size;
#ifdef BLKGETDISKSEQ
        uint64_t seq = 0;
        if (::ioctl(fd, BLKGETDISKSEQ, &seq) == 0) {
            id.diskSequence = seq;
        }
#endif
        if (withSerial) {
            id.serial = DiskSerialOf(id.rdev);
        }
    } else if (S_ISREG(st.st_mode)) {
        id.size = static_cast<uint64_t>(st.st_size);
    } else {
        return ENODEV;
    }
    *identity = std::move(id);
    return 0;
}

bool SameMedium(const MediumIdentity& opened, const MediumIdentity& now) {
    if (opened.blockDevice != now.blockDevice) {
        return false;
    }
    if (!opened.blockDevice) {
        return opened.device == now.device && opened.inode == now.inode;
    }
    return opened.rdev == now.rdev && opened.size == now.size &&
           opened.diskSequence == now.diskSequence &&
           (opened.serial.empty() || now.serial.empty() || opened.serial == now.serial);
}

MediumChange CheckMedium(int fd, const MediumIdentity& opened, bool withSerial) {
    MediumIdentity now;
    if (IdentifyMedium(fd, withSerial && !opened.serial.empty(), &now) != 0) {
        return MediumChange::Gone;
    }
    if (opened.blockDevice != now.blockDevice || opened.device != now.device ||
        opened.inode != now.inode || opened.rdev != now.rdev) {
        return MediumChange::Replaced;
    }
    if (!now.blockDevice) {
        if (now.links == 0) {
            return MediumChange::Deleted;
        }
        return now.size == opened.size ? MediumChange::None : MediumChange::Resized;
    }
    // A reader whose card was taken out reports no size; a new card bumps the sequence.
    if (now.size == 0 && opened.size != 0) {
        return MediumChange::Gone;
    }
    if (now.diskSequence != opened.diskSequence) {
        return MediumChange::Replaced;
    }
    if (withSerial && !opened.serial.empty() && now.serial != opened.serial) {
        return now.serial.empty() ? MediumChange::Gone : MediumChange::Replaced;
    }
    return now.size == opened.size ? MediumChange::None : MediumChange::Resized;
}

int MediumChangeErrno(MediumChange change) {
    switch (change) {
        case MediumChange::None:
            return 0;
        case MediumChange::Gone:
            return ENODEV;
        case MediumChange::Deleted:
        case MediumChange::Resized:
        case MediumChange::Replaced:
            break;
    }
    return ESTALE;
}

const char* MediumChangeText(MediumChange change) {
    switch (change) {
        case MediumChange::None:
            return "";
        case MediumChange::Deleted:
            return "the image file was deleted";
        case MediumChange::Resized:
            return "the medium changed its size";
        case MediumChange::Replaced:
            return "another medium took the place of the one that was opened";
        case MediumChange::Gone:
            return "the medium is gone";
    }
    return "";
}

}  // namespace tarvel::media
