#include "mp4/movie_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvel::mp4 {
namespace {

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

struct Box {
    uint64_t at = 0;
    uint64_t size = 0;
    uint32_t type = 0;
};

constexpr uint32_t Type(const char (&t)[5]) {
    return uint32_t{static_cast<uint8_t>(t[0])} << 24 | uint32_t{static_cast<uint8_t>(t[1])} << 16 |
           uint32_t{static_cast<uint8_t>(t[2])} << 8 | static_cast<uint8_t>(t[3]);
}

// The last of the boxes from `from` to `end`, each with a plain 32-bit size; nothing when a
// header is cut, a size is 0, 1 (64-bit) or runs past `end`.
bool LastBox(int fd, uint64_t from, uint64_t end, Box* last) {
    bool any = false;
    for (uint64_t at = from; at < end;) {
        uint8_t header[8];
        if (end - at < 8 || ::pread(fd, header, 8, static_cast<off_t>(at)) != 8) {
            return false;
        }
        const uint32_t size = Be32(header);
        if (size < 8 || size > end - at) {
            return false;
        }
        *last = {at, size, Be32(header + 4)};
        any = true;
        at += size;
    }
    return any;
}

base::Outcome Refused(const std::string& why) {
    return base::Outcome::Failure("The place could not be added to the movie.", 0, why);
}

}  // namespace

base::Outcome AddMovieLocation(const std::string& path, const std::string& iso6709) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return Refused(std::strerror(errno));
    }
    struct stat st {};
    Box moov, lastChild;
    std::string why;
    if (::fstat(fd, &st) != 0 || !LastBox(fd, 0, static_cast<uint64_t>(st.st_size), &moov) ||
        moov.type != Type("moov")) {
        why = "the movie's last box is not its moov";
    } else if (!LastBox(fd, moov.at + 8, moov.at + moov.size, &lastChild)) {
        why = "the moov box is damaged";
    }
    // ©xyz: the text's length, its language ("eng" packed as ISO 639-2/T), the text.
    std::vector<uint8_t> xyz(12 + iso6709.size());
    PutBe32(xyz.data(), static_cast<uint32_t>(xyz.size()));
    std::memcpy(xyz.data() + 4, "\xA9xyz", 4);
    xyz[8] = static_cast<uint8_t>(iso6709.size() >> 8);
    xyz[9] = static_cast<uint8_t>(iso6709.size());
    xyz[10] = 0x15;
    xyz[11] = 0xC7;
    std::memcpy(xyz.data() + 12, iso6709.data(), iso6709.size());
    // Into the user data when it is moov's last box (it then ends at the file's end too),
    // else in a user data box of its own.
    const bool intoUdta = why.empty() && lastChild.type == Type("udta");
    std::vector<uint8_t> added;
    if (!intoUdta) {
        added.resize(8);
        PutBe32(added.data(), static_cast<uint32_t>(8 + xyz.size()));
        std::memcpy(added.data() + 4, "udta", 4);
    }
    added.insert(added.end(), xyz.begin(), xyz.end());
    if (why.empty() && moov.size + added.size() > UINT32_MAX) {
        why = "the moov box would grow past 4 GiB";
    }
    if (!why.empty()) {
        ::close(fd);
        return Refused(why);
    }
    // The new bytes first, then the sizes that take them in: a write cut short leaves bytes
    // past the boxes' ends, which the file is then cut back to drop.
    uint8_t size[4];
    bool ok =
        ::pwrite(fd, added.data(), added.size(), st.st_size) == static_cast<ssize_t>(added.size());
    if (ok && intoUdta) {
        PutBe32(size, static_cast<uint32_t>(lastChild.size + added.size()));
        ok = ::pwrite(fd, size, 4, static_cast<off_t>(lastChild.at)) == 4;
    }
    if (ok) {
        PutBe32(size, static_cast<uint32_t>(moov.size + added.size()));
        ok = ::pwrite(fd, size, 4, static_cast<off_t>(moov.at)) == 4;
    }
    const int error = errno;
    if (!ok) {
        PutBe32(size, static_cast<uint32_t>(lastChild.size));
        if (intoUdta) {
            (void)!::pwrite(fd, size, 4, static_cast<off_t>(lastChild.at));
        }
        (void)!::ftruncate(fd, st.st_size);
    }
    ::close(fd);
    return ok ? base::Outcome::Success() : Refused(std::strerror(error));
}

}  // namespace tarvel::mp4
