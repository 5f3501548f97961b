#pragma once
// The card being rescued, opened read-only for as long as anything reads it: the scan and,
// afterwards, the readers of the rings it found (conversion, thumbnails, dumps). Positioned
// reads only, so readers on different threads never share a file position. It counts the
// bytes and the read calls, reads large stretches in one call, and reads many scattered
// sectors (the slot ends of a ring) in batches of one submission each.

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/device_access.h"
#include "media/sector_io.h"

namespace tarvel::rescue {

inline constexpr uint32_t kSector = 512;

class RescueDevice final : public media::SectorIo {
  public:
    // Opens the image file or block device `path` for reading only; a block device the
    // process may not open itself is asked of UDisks2 unless `access` says otherwise.
    // nullptr with *failure filled when it cannot be opened.
    static std::shared_ptr<RescueDevice> Open(const std::string& path, media::DeviceAccess access,
                                              media::DeviceOpenFailure* failure);
    ~RescueDevice() override;
    RescueDevice(const RescueDevice&) = delete;
    RescueDevice& operator=(const RescueDevice&) = delete;

    // 0 or an errno value; past the end is EINVAL, a short read EIO.
    int ReadAt(uint64_t offset, void* buffer, size_t size) override;
    // The card is never written through this object.
    int WriteAt(uint64_t, const void*, size_t) override { return EROFS; }
    int Flush() override { return 0; }
    uint64_t Size() const override { return size_; }

    const std::string& Path() const { return path_; }
    bool IsBlockDevice() const { return deviceNumber_ != 0; }
    uint64_t DeviceNumber() const { return deviceNumber_; }
    // The card sector of the device's first sector: a partition device's start on its
    // disk, else 0.
    uint64_t CardOffset() const { return cardOffset_; }

    // Reads the 512-byte sectors at the byte offsets `offsets` (each a multiple of 512)
    // into out + 512 i. Many requests go down in one submission; on a block device they
    // bypass the page cache where the device allows, so that a sector costs a sector and
    // not a page. A sector that cannot be read (past the end, a bad block) is left zero;
    // returns how many there were.
    size_t ReadSectors(const std::vector<uint64_t>& offsets, uint8_t* out);

    // Tells the kernel how the device is about to be read (POSIX_FADV_SEQUENTIAL, ...).
    void Advise(int advice);

    uint64_t BytesRead() const { return bytesRead_.load(); }
    uint64_t ReadCalls() const { return readCalls_.load(); }

  private:
    RescueDevice(int fd, std::string path, uint64_t size, uint64_t deviceNumber);
    // One submission: sector i of `which` from offsets[i] to base + 512 i, its errno (or 0)
    // into results[i]. False when not all of them could go down.
    bool ReadBatch(int fd, const std::vector<size_t>& which, const uint64_t* offsets, uint8_t* base,
                   int* results);

    int fd_;
    int directFd_ = -1;  // the same device opened O_DIRECT, when that was possible
    std::string path_;
    uint64_t size_;
    uint64_t deviceNumber_;
    uint64_t cardOffset_ = 0;
    unsigned long aio_ = 0;  // Linux AIO context for batched reads; 0 when there is none
    std::atomic<uint64_t> bytesRead_{0};
    std::atomic<uint64_t> readCalls_{0};
};

// Tests only: a device that dies at a byte offset, every read touching a byte from there on
// failing with EIO (nothing: every read goes to the device as usual).
namespace rescue_testing {
void SetUnreadableFrom(std::optional<uint64_t> offset);
}  // namespace rescue_testing

// Whether the directory `dir` lies on a file system that lives on the card: the device or
// one of its partitions, or a loop device backed by the image file. A directory on the
// file system that merely holds the image file is not on the card.
bool DirectoryOnCard(const std::string& dir, const RescueDevice& device);

}  // namespace tarvel::rescue
