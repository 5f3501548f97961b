#pragma once
// The one narrow door to a medium: positioned reads and writes of whole byte ranges.
// Everything above it (FAT access, card state, marking) talks to a SectorIo, so tests can
// put a failing or counting device underneath without touching the logic.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/medium_identity.h"

namespace tarvel::media {

class SectorIo {
  public:
    virtual ~SectorIo() = default;
    // Each returns 0 on success or an errno value. A short transfer is EIO.
    virtual int ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
    virtual int WriteAt(uint64_t offset, const void* buffer, size_t size) = 0;
    // Pushes written data down to the medium.
    virtual int Flush() = 0;
    // Length of the file or device in bytes.
    virtual uint64_t Size() const = 0;
    // Whether the medium is still the one that was opened: 0, or the errno a write to it
    // must fail with. `withSerial` also compares the disk's serial (a few sysfs reads).
    virtual int CheckMedium(bool withSerial) {
        (void)withSerial;
        return 0;
    }
};

// A regular file or a block device, opened with pread/pwrite at 64-bit positions.
class FileSectorIo final : public SectorIo {
  public:
    // Returns nullptr and sets *error to an errno value on failure.
    static std::unique_ptr<FileSectorIo> Open(const std::string& path, bool writable, int* error);
    // Takes over `fd`, an open regular file or block device (it is closed on failure too).
    static std::unique_ptr<FileSectorIo> Adopt(int fd, bool writable, int* error);
    ~FileSectorIo() override;
    FileSectorIo(const FileSectorIo&) = delete;
    FileSectorIo& operator=(const FileSectorIo&) = delete;

    int ReadAt(uint64_t offset, void* buffer, size_t size) override;
    int WriteAt(uint64_t offset, const void* buffer, size_t size) override;
    int Flush() override;
    uint64_t Size() const override { return size_; }
    int CheckMedium(bool withSerial) override;

    bool IsBlockDevice() const { return blockDevice_; }
    // Device number of a block device (st_rdev); 0 for a file.
    uint64_t DeviceNumber() const { return deviceNumber_; }
    bool Writable() const { return writable_; }
    // The medium as it was when opened.
    const MediumIdentity& Identity() const { return identity_; }
    // The descriptor itself, owned by this object (for handing the medium to a formatter).
    int Fd() const { return fd_; }

  private:
    FileSectorIo(int fd, uint64_t size, bool blockDevice, uint64_t deviceNumber, bool writable,
                 MediumIdentity identity)
        : fd_(fd),
          size_(size),
          blockDevice_(blockDevice),
          deviceNumber_(deviceNumber),
          writable_(writable),
          identity_(std::move(identity)) {}
    int fd_;
    uint64_t size_;
    bool blockDevice_;
    uint64_t deviceNumber_;
    bool writable_;
    MediumIdentity identity_;
};

}  // namespace tarvel::media
