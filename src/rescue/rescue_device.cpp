#include "rescue/rescue_device.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/mounts.h"

namespace tarvel::rescue {
namespace {

// Sectors that go down in one submission.
constexpr size_t kBatch = 1024;

long AioSetup(unsigned events, aio_context_t* context) {
    return ::syscall(SYS_io_setup, events, context);
}
long AioDestroy(aio_context_t context) {
    return ::syscall(SYS_io_destroy, context);
}
long AioSubmit(aio_context_t context, long count, iocb** requests) {
    return ::syscall(SYS_io_submit, context, count, requests);
}
long AioGetEvents(aio_context_t context, long least, long most, io_event* events) {
    return ::syscall(SYS_io_getevents, context, least, most, events, nullptr);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

std::shared_ptr<RescueDevice> RescueDevice::Open(const std::string& path,
                                                 media::DeviceAccess access,
                                                 media::DeviceOpenFailure* failure) {
    const int fd = media::OpenVolumeDescriptor(path, false, access, failure);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *failure = {media::DeviceRefusal::Other, errno, {}};
        ::close(fd);
        return nullptr;
    }
    uint64_t size = 0;
    uint64_t deviceNumber = 0;
    if (S_ISBLK(st.st_mode)) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            size = 0;
        }
        deviceNumber = st.st_rdev;
    } else {
        size = static_cast<uint64_t>(st.st_size);
    }
    std::shared_ptr<RescueDevice> device(new RescueDevice(fd, path, size, deviceNumber));
    if (deviceNumber != 0) {
        device->cardOffset_ = media::PartitionStartOfDevice(deviceNumber);
        // The same device once more, past the page cache, for the scattered sector reads:
        // through the descriptor we hold, so that a device UDisks2 opened for us needs no
        // second prompt (the kernel may refuse that; then the cache serves).
        int sectorSize = 0;
        if (::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize == static_cast<int>(kSector)) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            const int direct = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
            struct stat ds {};
            if (direct >= 0 && ::fstat(direct, &ds) == 0 && S_ISBLK(ds.st_mode) &&
                ds.st_rdev == st.st_rdev) {
                device->directFd_ = direct;
            } else if (direct >= 0) {
                ::close(direct);
            }
        }
    }
    aio_context_t context = 0;
    if (AioSetup(kBatch, &context) == 0) {
        device->aio_ = context;
    }
    return device;
}

RescueDevice::RescueDevice(int fd, std::string path, uint64_t size, uint64_t deviceNumber)
    : fd_(fd), path_(std::move(path)), size_(size), deviceNumber_(deviceNumber) {}

RescueDevice::~RescueDevice() {
    if (aio_ != 0) {
        AioDestroy(aio_);
    }
    if (directFd_ >= 0) {
        ::close(directFd_);
    }
    ::close(fd_);
}

namespace {
std::atomic<uint64_t> gUnreadableFrom{UINT64_MAX};
bool Unreadable(uint64_t offset, size_t size) {
    return offset + size > gUnreadableFrom.load(std::memory_order_relaxed);
}
}  // namespace

namespace rescue_testing {
void SetUnreadableFrom(std::optional<uint64_t> offset) {
    gUnreadableFrom = offset.value_or(UINT64_MAX);
}
}  // namespace rescue_testing

int RescueDevice::ReadAt(uint64_t offset, void* buffer, size_t size) {
    if (offset > size_ || size > size_ - offset) {
        return EINVAL;
    }
    if (Unreadable(offset, size)) {
        readCalls_.fetch_add(1, std::memory_order_relaxed);
        return EIO;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
        readCalls_.fetch_add(1, std::memory_order_relaxed);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        bytesRead_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return 0;
}

void RescueDevice::Advise(int advice) {
    ::posix_fadvise(fd_, 0, 0, advice);
}

bool RescueDevice::ReadBatch(int fd, const std::vector<size_t>& which, const uint64_t* offsets,
                             uint8_t* base, int* results) {
    const size_t count = which.size();
    std::vector<iocb> requests(count);
    std::vector<iocb*> pointers(count);
    for (size_t k = 0; k < count; ++k) {
        iocb& r = requests[k];
        std::memset(&r, 0, sizeof r);
        r.aio_fildes = static_cast<uint32_t>(fd);
        r.aio_lio_opcode = IOCB_CMD_PREAD;
        r.aio_buf = reinterpret_cast<uint64_t>(base + which[k] * kSector);
        r.aio_nbytes = kSector;
        r.aio_offset = static_cast<int64_t>(offsets[which[k]]);
        r.aio_data = which[k];
        pointers[k] = &r;
        results[which[k]] = EIO;
    }
    size_t submitted = 0;
    while (submitted < count) {
        const long n = AioSubmit(aio_, static_cast<long>(count - submitted), &pointers[submitted]);
        readCalls_.fetch_add(1, std::memory_order_relaxed);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        submitted += static_cast<size_t>(n);
    }
    std::vector<io_event> events(count);
    size_t done = 0;
    while (done < submitted) {
        const long n = AioGetEvents(aio_, 1, static_cast<long>(submitted - done), events.data());
        readCalls_.fetch_add(1, std::memory_order_relaxed);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Requests in flight still point into the caller's buffer: the context goes,
            // and waits for them, before the buffer can be reused.
            AioDestroy(aio_);
            aio_ = 0;
            return false;
        }
        for (long e = 0; e < n; ++e) {
            const io_event& event = events[static_cast<size_t>(e)];
            const int64_t res = event.res;
            const size_t i = static_cast<size_t>(event.data);
            if (res == static_cast<int64_t>(kSector)) {
                bytesRead_.fetch_add(kSector, std::memory_order_relaxed);
                results[i] = 0;
            } else {
                results[i] = res < 0 ? static_cast<int>(-res) : EIO;
            }
        }
        done += static_cast<size_t>(n);
    }
    return submitted == count;
}

size_t RescueDevice::ReadSectors(const std::vector<uint64_t>& offsets, uint8_t* out) {
    std::memset(out, 0, offsets.size() * kSector);
    std::vector<int> results(offsets.size(), EINVAL);
    std::vector<size_t> which;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Sectors past the end are not asked for at all.
        if (offsets[i] % kSector == 0 && offsets[i] <= size_ && size_ - offsets[i] >= kSector) {
            if (Unreadable(offsets[i], kSector)) {
                results[i] = EIO;
                continue;
            }
            which.push_back(i);
        }
    }
    std::unique_ptr<uint8_t, FreeDeleter> aligned;
    for (size_t first = 0; first < which.size(); first += kBatch) {
        const std::vector<size_t> batch(
            which.begin() + static_cast<ptrdiff_t>(first),
            which.begin() + static_cast<ptrdiff_t>(std::min(which.size(), first + kBatch)));
        bool read = false;
        if (aio_ != 0 && directFd_ >= 0) {
            // Past the page cache: the buffer must be aligned, so the batch lands in one of
            // our own and is copied out.
            if (!aligned) {
                void* p = nullptr;
                if (::posix_memalign(&p, 4096, kBatch * kSector) == 0) {
                    aligned.reset(static_cast<uint8_t*>(p));
                }
            }
            const size_t base = batch.front();
            const size_t span = batch.back() - base + 1;
            if (aligned && span <= kBatch) {
                std::vector<size_t> local(batch.size());
                std::vector<uint64_t> localOffsets(span, 0);
                for (size_t k = 0; k < batch.size(); ++k) {
                    local[k] = batch[k] - base;
                    localOffsets[local[k]] = offsets[batch[k]];
                }
                std::vector<int> localResults(span, EINVAL);
                read = ReadBatch(directFd_, local, localOffsets.data(), aligned.get(),
                                 localResults.data());
                bool refused = false;
                for (size_t k = 0; k < batch.size(); ++k) {
                    refused = refused || localResults[local[k]] == EINVAL;
                }
                if (read && !refused) {
                    for (size_t k = 0; k < batch.size(); ++k) {
                        results[batch[k]] = localResults[local[k]];
                        std::memcpy(out + batch[k] * kSector, aligned.get() + local[k] * kSector,
                                    kSector);
                    }
                } else {
                    // The device takes no direct reads after all: the cache from now on.
                    ::close(directFd_);
                    directFd_ = -1;
                    read = false;
                }
            }
        }
        if (!read && aio_ != 0) {
            read = ReadBatch(fd_, batch, offsets.data(), out, results.data());
        }
        if (!read) {
            for (size_t i : batch) {
                if (results[i] != 0) {
                    results[i] = ReadAt(offsets[i], out + i * kSector, kSector);
                }
            }
        }
    }
    size_t unreadable = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (results[i] != 0) {
            std::memset(out + i * kSector, 0, kSector);
            ++unreadable;
        }
    }
    return unreadable;
}

bool DirectoryOnCard(const std::string& dir, const RescueDevice& device) {
    struct stat target {};
    if (::stat(dir.c_str(), &target) != 0) {
        return false;
    }
    if (device.IsBlockDevice() && target.st_dev == device.DeviceNumber()) {
        return true;
    }
    for (const std::string& point : media::MountPointsOf(device.Path(), device.DeviceNumber())) {
        struct stat mounted {};
        if (::stat(point.c_str(), &mounted) == 0 && mounted.st_dev == target.st_dev) {
            return true;
        }
    }
    return false;
}

}  // namespace tarvel::rescue
