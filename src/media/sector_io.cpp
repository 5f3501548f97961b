#include "media/sector_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "media/input_file.h"

namespace tarvel::media {

std::unique_ptr<FileSectorIo> FileSectorIo::Open(const std::string& path, bool writable,
                                                 int* error) {
    int fd = OpenInputFd(path, writable ? O_RDWR : O_RDONLY, error);
    if (fd < 0) {
        return nullptr;
    }
    return Adopt(fd, writable, error);
}

std::unique_ptr<FileSectorIo> FileSectorIo::Adopt(int fd, bool writable, int* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    uint64_t size = 0;
    bool block = S_ISBLK(st.st_mode);
    if (block) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            size = 0;
        }
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else {
        ::close(fd);
        *error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return nullptr;
    }
    MediumIdentity identity;
    if (int rc = IdentifyMedium(fd, true, &identity); rc != 0) {
        ::close(fd);
        *error = rc;
        return nullptr;
    }
    return std::unique_ptr<FileSectorIo>(
        new FileSectorIo(fd, size, block, block ? st.st_rdev : 0, writable, std::move(identity)));
}

FileSectorIo::~FileSectorIo() {
    ::close(fd_);
}

int FileSectorIo::ReadAt(uint64_t offset, void* buffer, size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int FileSectorIo::WriteAt(uint64_t offset, const void* buffer, size_t size) {
    if (!writable_) {
        return EBADF;
    }
    // A write never makes an image file longer than it was when opened: one cut short or
    // emptied under us is not grown back with a sector at its old place.
    if (!blockDevice_ && (offset > size_ || size > size_ - offset)) {
        return ENOSPC;
    }
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int FileSectorIo::CheckMedium(bool withSerial) {
    return MediumChangeErrno(media::CheckMedium(fd_, identity_, withSerial));
}

int FileSectorIo::Flush() {
    return ::fsync(fd_) == 0 ? 0 : errno;
}

}  // namespace tarvel::media
