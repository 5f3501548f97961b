#pragma once
// Opening what the user names as an input (a card, a card image, an area file, a movie)
// without ever blocking: a FIFO or a character device would hold open(2) or the first read
// for ever. Only regular files, directories and block devices are opened; anything else
// fails with ENODEV. Header-only, so that every layer can use it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tarvel::media {

inline bool IsInputKind(mode_t mode) {
    return S_ISREG(mode) || S_ISDIR(mode) || S_ISBLK(mode);
}

// Whether `path` names something of an input kind; *error gets the errno when not.
inline bool CheckInputKind(const std::string& path, int* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = errno;
        return false;
    }
    if (!IsInputKind(st.st_mode)) {
        *error = ENODEV;
        return false;
    }
    return true;
}

// open(2) with `flags` (O_CLOEXEC added) for an input kind only: checked by name first,
// opened without blocking, checked again on the descriptor (the name may have changed in
// between) and then switched back to blocking I/O. -1 with *error set on failure.
inline int OpenInputFd(const std::string& path, int flags, int* error) {
    if (!CheckInputKind(path, error)) {
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    if (!IsInputKind(st.st_mode)) {
        *error = ENODEV;
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file of an input kind as a stdio stream, "rb" or "r+b"; a directory is EISDIR.
inline std::FILE* OpenInputStream(const std::string& path, bool writable = false) {
    int error = 0;
    const int fd = OpenInputFd(path, writable ? O_RDWR : O_RDONLY, &error);
    if (fd < 0) {
        errno = error;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, writable ? "r+b" : "rb");
    if (f == nullptr) {
        ::close(fd);
    }
    return f;
}

}  // namespace tarvel::media
