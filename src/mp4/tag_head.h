#pragma once
// The tag head: the block that ties a finished movie to the record it was made from. It is
// built by the conversion worker from plain inputs and handed to FinishMovieFile as bytes.

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tarvel::mp4 {

inline constexpr size_t kServiceSectorSize = 512;
using SectorBytes = std::array<uint8_t, kServiceSectorSize>;

struct TagHeadInput {
    SectorBytes bss{};  // the record's first service sector
    SectorBytes ess{};  // the record's last service sector
    int32_t bss_index = 0;
    int32_t ess_index = 0;
    // Area sectors where this output part starts and where the conversion ends; the head
    // keeps their low 32 bits, all an area's sector numbers need.
    int64_t PartStart = 0;
    int64_t EndSector = 0;
    std::string path;       // the output file's path, as the head stores it
    uint32_t fileTime = 0;  // output file's last write, see FileWriteTime2000
    uint32_t nowTime = 0;   // see LocalSeconds2000
};

// Head layout; n is the path length.
inline constexpr size_t kHeadFixedSize = 582;  // head length = kHeadFixedSize + n
inline constexpr size_t kHeadPathOffset = 18;
inline constexpr size_t kHeadMaxPath = 0xFFFF;
inline constexpr size_t kEssFieldCodingByte = 56;
inline constexpr size_t HeadFieldCodingOffset(size_t n) {
    return 86 + n;
}

inline constexpr uint32_t kPathCrcPreset = 0x19F7D2C3;
inline constexpr uint32_t kSectorCrcPreset = 0x2B6C8E7A;
inline constexpr uint32_t kHeadCrcXor = 0x81C4E9B7;
inline constexpr uint32_t kSampleCrcPreset = 0x5E3B9D46;
inline constexpr size_t kPoweronUid0Offset = 264;  // in a service sector
inline constexpr std::array<uint32_t, 12> kHeadConstants = {
    0x3E7B1D90, 0xD2A6C184, 0x81C4E9B7, 0x6A09E4C2, 0x4F8D27E1, 0xB5E1073D,
    0x7C39F6A8, 0x15D8B40F, 0x3E7B1D90, 0xD2A6C184, 0x81C4E9B7, 0x6A09E4C2};

// One checksummed block of a service sector copied into the head.
struct HeadSectorBlock {
    bool from_ess;
    size_t first;   // first byte in the sector
    size_t length;  // bytes copied
    const char* name;
};
inline constexpr std::array<HeadSectorBlock, 4> kHeadSectorBlocks = {{
    {true, 0, 128, "ess bytes 0..127"},
    {true, 256, 256, "ess bytes 256..511"},
    {false, 12, 36, "bss bytes 12..47"},
    {false, 272, 64, "bss bytes 272..335"},
}};

// Builds the head; empty when the path is longer than its 16-bit length field allows.
std::vector<uint8_t> BuildTagHead(const TagHeadInput& in);

// Local wall-clock seconds since 2000-01-01 00:00, truncated to 32 bits.
uint32_t LocalSeconds2000(std::time_t t);

// The file's last-write time as LocalSeconds2000 at the 2-second resolution of DOS time
// stamps. False when the file cannot be examined.
bool FileWriteTime2000(const std::string& path, uint32_t& seconds);

uint32_t ReadLe32(const uint8_t* p);
void WriteLe32(uint8_t* p, uint32_t v);

}  // namespace tarvel::mp4
