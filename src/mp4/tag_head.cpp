#include "mp4/tag_head.h"

#include <sys/stat.h>

#include <cstring>

#include "mp4/tag_encoder.h"

namespace tarvel::mp4 {

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

namespace {

void WriteLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

uint32_t LocalSeconds2000(std::time_t t) {
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return 0;
    }
    const int64_t days = DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                       static_cast<unsigned>(tm.tm_mday)) -
                         DaysFromCivil(2000, 1, 1);
    const int64_t seconds = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return static_cast<uint32_t>(seconds);
}

bool FileWriteTime2000(const std::string& path, uint32_t& seconds) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    seconds = LocalSeconds2000(st.st_mtime) & ~1u;
    return true;
}

std::vector<uint8_t> BuildTagHead(const TagHeadInput& in) {
    const size_t n = in.path.size();
    if (n > kHeadMaxPath) {
        return {};
    }
    std::vector<uint8_t> head(kHeadFixedSize + n);
    uint8_t* h = head.data();
    std::memcpy(h + 0, in.bss.data() + kPoweronUid0Offset, 4);
    WriteLe32(h + 4, static_cast<uint32_t>(in.PartStart));
    WriteLe32(h + 8, static_cast<uint32_t>(in.EndSector));
    WriteLe16(h + 12, static_cast<uint16_t>(in.bss_index));
    WriteLe16(h + 14, static_cast<uint16_t>(in.ess_index));
    WriteLe16(h + 16, static_cast<uint16_t>(n));
    std::memcpy(h + kHeadPathOffset, in.path.data(), n);
    size_t at = kHeadPathOffset + n;
    WriteLe32(h + at, TagCrc32(h + kHeadPathOffset, n, kPathCrcPreset));
    WriteLe32(h + at + 4, in.fileTime);
    WriteLe32(h + at + 8, in.nowTime);
    at += 12;
    for (const HeadSectorBlock& b : kHeadSectorBlocks) {
        const SectorBytes& sector = b.from_ess ? in.ess : in.bss;
        std::memcpy(h + at, sector.data() + b.first, b.length);
        WriteLe32(h + at + b.length, TagCrc32(h + at, b.length, kSectorCrcPreset));
        at += b.length + 4;
    }
    for (uint32_t c : kHeadConstants) {
        WriteLe32(h + at, c);
        at += 4;
    }
    const uint32_t uid = ReadLe32(h);
    WriteLe32(h + at, TagCrc32(h, at, uid ^ kHeadCrcXor));
    return head;
}

}  // namespace tarvel::mp4
