#include "media/raw_volume.h"

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "media/bytes.h"
#include "media/fat_geometry.h"
#include "media/mounts.h"
#include "media/slow_card.h"

namespace tarvel::media {
namespace {

bool IsFatPartitionType(uint8_t type) {
    switch (type) {
        case 0x01:  // FAT12
        case 0x04:  // FAT16 < 32 MiB
        case 0x06:  // FAT16
        case 0x0B:  // FAT32 CHS
        case 0x0C:  // FAT32 LBA
        case 0x0E:  // FAT16 LBA
            return true;
        default:
            return false;
    }
}

// How long a successful medium check covers the writes that follow it.
constexpr std::chrono::milliseconds kMediumRecheck{100};

bool LooksLikeBootSector(const uint8_t* s) {
    return ParseBootSector(s).has_value();
}

}  // namespace

std::unique_ptr<RawVolume> RawVolume::Open(const std::string& path, bool writable, OpenError* error,
                                           int* sysError, DeviceOpenFailure* failure,
                                           DeviceAccess access) {
    DeviceOpenFailure why;
    int fd = OpenVolumeDescriptor(path, writable, access, &why);
    int err = why.sysError;
    auto io = fd >= 0 ? FileSectorIo::Adopt(fd, writable, &err) : nullptr;
    if (!io) {
        *error = OpenError::CannotOpen;
        if (fd >= 0) {
            why = {DeviceRefusal::Other, err, {}};
        }
        if (sysError) {
            *sysError = err;
        }
        if (failure) {
            *failure = why;
        }
        return nullptr;
    }
    FileSectorIo* file = io.get();
    std::unique_ptr<RawVolume> volume(new RawVolume(MaybeSlow(std::move(io)), file, path));
    if (!volume->Locate()) {
        *error = OpenError::NoFatVolume;
        return nullptr;
    }
    *error = OpenError::None;
    volume->writable_ = writable;
    return volume;
}

std::unique_ptr<RawVolume> RawVolume::OpenOn(std::unique_ptr<SectorIo> io, std::string path,
                                             OpenError* error) {
    auto* file = dynamic_cast<FileSectorIo*>(io.get());
    std::unique_ptr<RawVolume> volume(new RawVolume(std::move(io), file, std::move(path)));
    volume->writable_ = true;
    if (!volume->Locate()) {
        *error = OpenError::NoFatVolume;
        return nullptr;
    }
    *error = OpenError::None;
    return volume;
}

bool RawVolume::Locate() {
    uint8_t s[kSectorBytes];
    if (io_->Size() < kSectorBytes || io_->ReadAt(0, s, sizeof s) != 0) {
        return false;
    }
    FileSectorIo* file = file_;
    if (file && file->IsBlockDevice()) {
        // A partition device carries its start in sysfs; the volume fills the device.
        uint32_t start = PartitionStartOfDevice(file->DeviceNumber());
        if (start != 0 && LooksLikeBootSector(s)) {
            dataOffset_ = 0;
            length_ = io_->Size();
            partitionStart_ = start;
            return true;
        }
    }
    const bool bare = s[0] == 0xEB && s[2] == 0x90;
    if (!bare && GetLe16(s + 510) == 0xAA55) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = s + 446 + 16 * i;
            uint32_t first = GetLe32(e + 8);
            uint32_t count = GetLe32(e + 12);
            if (!IsFatPartitionType(e[4]) || first == 0 || count == 0) {
                continue;
            }
            uint8_t boot[kSectorBytes];
            uint64_t offset = static_cast<uint64_t>(first) * kSectorBytes;
            if (io_->ReadAt(offset, boot, sizeof boot) != 0 || !LooksLikeBootSector(boot)) {
                continue;
            }
            dataOffset_ = offset;
            // A partition entry that claims more than the medium holds must not let writes
            // run past its end (an image file would grow).
            length_ = std::min<uint64_t>(uint64_t{count} * kSectorBytes, io_->Size() - offset);
            partitionStart_ = first;
            return true;
        }
    }
    if (!LooksLikeBootSector(s)) {
        return false;
    }
    dataOffset_ = 0;
    length_ = io_->Size();
    partitionStart_ = 0;
    return true;
}

int RawVolume::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer) {
    if (sector > SectorCount() || count > SectorCount() - sector) {
        return EINVAL;
    }
    int rc = io_->ReadAt(dataOffset_ + sector * kSectorBytes, buffer,
                         static_cast<size_t>(count) * kSectorBytes);
    if (rc == 0) {
        sectorsRead_ += count;
    }
    return rc;
}

int RawVolume::WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) {
    if (sector > SectorCount() || count > SectorCount() - sector) {
        return EINVAL;
    }
    if (!writable_) {
        return EBADF;
    }
    const auto now = std::chrono::steady_clock::now();
    if (mediumLost_ == 0 && (!mediumChecked_ || now - lastMediumCheck_ >= kMediumRecheck)) {
        mediumLost_ = io_->CheckMedium(!mediumChecked_);
        mediumChecked_ = true;
        lastMediumCheck_ = now;
    }
    if (mediumLost_ != 0) {
        return mediumLost_;
    }
    if (!EnsureNotMounted()) {
        return EBUSY;
    }
    int rc = io_->WriteAt(dataOffset_ + sector * kSectorBytes, buffer,
                          static_cast<size_t>(count) * kSectorBytes);
    if (rc == 0) {
        sectorsWritten_ += count;
    }
    return rc;
}

int RawVolume::VerifyMedium() {
    if (mediumLost_ == 0) {
        mediumLost_ = io_->CheckMedium(true);
    }
    return mediumLost_;
}

const MediumIdentity* RawVolume::Identity() const {
    return file_ ? &file_->Identity() : nullptr;
}

int RawVolume::Descriptor() const {
    return file_ ? file_->Fd() : -1;
}

bool RawVolume::EnsureNotMounted() {
    if (mountChecked_) {
        return true;
    }
    if (file_ && !UnmountAll(path_, file_->DeviceNumber())) {
        return false;
    }
    mountChecked_ = true;
    return true;
}

const char* OpenErrorText(RawVolume::OpenError error) {
    switch (error) {
        case RawVolume::OpenError::None:
            return "";
        case RawVolume::OpenError::CannotOpen:
            return "cannot open";
        case RawVolume::OpenError::NoFatVolume:
            return "no FAT volume (boot sector with 512 bytes per sector and a cluster size)";
    }
    return "";
}

}  // namespace tarvel::media
