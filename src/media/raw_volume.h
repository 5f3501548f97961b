#pragma once
// A FAT volume on a block device or in an image file. The volume may fill the whole
// file or device (a bare volume or a partition device) or sit inside it behind an MBR
// (a whole-card device or image), in which case the first FAT partition is used.
// Volume sector 0 is the volume's boot sector; PartitionStart() turns volume sectors
// into sectors of the whole card, which is how the recorder counts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "media/device_access.h"
#include "media/sector_io.h"

namespace tarvel::media {

class RawVolume {
  public:
    // Result codes of Open, each with its own text (OpenErrorText).
    enum class OpenError {
        None,
        CannotOpen,   // the file or device could not be opened; errno in *sysError, who
                      // refused in *failure
        NoFatVolume,  // neither a FAT boot sector nor an MBR with a FAT partition
    };

    // Opens `path` for reading (and writing when `writable`) through OpenVolumeDescriptor,
    // so a block device the process may not open itself is asked of UDisks2 unless
    // `access` says otherwise. On failure returns nullptr and sets *error (and *sysError to
    // the errno where there is one, *failure to who refused).
    static std::unique_ptr<RawVolume> Open(const std::string& path, bool writable, OpenError* error,
                                           int* sysError = nullptr,
                                           DeviceOpenFailure* failure = nullptr,
                                           DeviceAccess access = DeviceAccess::AskUDisks2);
    // Builds a volume over any SectorIo (tests); the FAT volume is located as Open does.
    static std::unique_ptr<RawVolume> OpenOn(std::unique_ptr<SectorIo> io, std::string path,
                                             OpenError* error);

    const std::string& Path() const { return path_; }
    // Bytes of the volume itself: a device's or bare image's size, or a partition's
    // sector count times 512 from its MBR entry.
    uint64_t VolumeLength() const { return length_; }
    uint32_t PartitionStart() const { return partitionStart_; }
    uint64_t SectorCount() const { return length_ / kSectorBytes; }
    bool Writable() const { return writable_; }

    // Each returns 0 or an errno value; reads and writes past the volume's end are EINVAL.
    int ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer);
    int ReadSector(uint64_t sector, uint8_t* buffer) { return ReadSectors(sector, 1, buffer); }
    // The first write through a volume makes sure the kernel holds no mount of it: its
    // mounts are synced and unmounted, and the write fails (EBUSY) if one stays. A write
    // first checks that the medium is still the one opened (the first write fully, as
    // VerifyMedium does; later ones without the serial, at most every 100 ms, so that a
    // long run of single-sector writes does not pay a check each) and fails with ESTALE or
    // ENODEV when it is not.
    int WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer);
    int WriteSector(uint64_t sector, const uint8_t* buffer) {
        return WriteSectors(sector, 1, buffer);
    }
    int Flush() { return io_->Flush(); }

    // Whether the medium is still the one that was opened: an image file still linked and of
    // its size, a block device still present with its size, disk sequence and serial.
    // Returns 0, or the errno (ESTALE, ENODEV) that a write would fail with. A medium found
    // changed once stays refused: every later write fails the same way.
    int VerifyMedium();
    // The medium as it was opened; nullptr for a volume over another SectorIo.
    const MediumIdentity* Identity() const;
    // The open descriptor of the file or device (owned by the volume), or -1.
    int Descriptor() const;
    // Byte offset of volume sector 0 in the file or device (a partition's start inside a
    // whole-card image or device).
    uint64_t DataOffset() const { return dataOffset_; }

    // How many sectors went through this volume, for benchmarks.
    uint64_t SectorsRead() const { return sectorsRead_; }
    uint64_t SectorsWritten() const { return sectorsWritten_; }

  private:
    static constexpr uint32_t kSectorBytes = 512;
    RawVolume(std::unique_ptr<SectorIo> io, FileSectorIo* file, std::string path)
        : io_(std::move(io)), file_(file), path_(std::move(path)) {}
    bool Locate();
    bool EnsureNotMounted();

    std::unique_ptr<SectorIo> io_;
    // The file or device below `io_` (which may wait as a slow reader does), or nullptr for
    // a volume over another SectorIo.
    FileSectorIo* file_;
    std::string path_;
    uint64_t dataOffset_ = 0;  // byte offset of volume sector 0 in the file or device
    uint64_t length_ = 0;
    uint32_t partitionStart_ = 0;
    bool writable_ = false;
    bool mountChecked_ = false;
    bool mediumChecked_ = false;
    int mediumLost_ = 0;  // the errno of a failed medium check; sticks
    std::chrono::steady_clock::time_point lastMediumCheck_{};
    uint64_t sectorsRead_ = 0;
    uint64_t sectorsWritten_ = 0;
};

const char* OpenErrorText(RawVolume::OpenError error);

}  // namespace tarvel::media
