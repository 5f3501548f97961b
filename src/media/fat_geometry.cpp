#include "media/fat_geometry.h"

#include "media/bytes.h"

namespace tarvel::media {

std::optional<BootSector> ParseBootSector(const uint8_t* s) {
    BootSector b;
    b.BPB_BytsPerSec = GetLe16(s + 11);
    b.BPB_SecPerClus = s[13];
    b.BPB_RsvdSecCnt = GetLe16(s + 14);
    b.BPB_NumFATs = s[16];
    b.BPB_RootEntCnt = GetLe16(s + 17);
    b.BPB_TotSec16 = GetLe16(s + 19);
    b.BPB_FATSz16 = GetLe16(s + 22);
    b.BPB_TotSec32 = GetLe32(s + 32);
    b.BPB_FATSz32 = GetLe32(s + 36);
    b.BPB_RootClus = GetLe32(s + 44);
    b.BPB_FSInfo = GetLe16(s + 48);
    // A cluster of any other size than a power of two sectors is no FAT: derived sector
    // numbers would land in the wrong place.
    if (b.BPB_BytsPerSec != kSectorSize || b.BPB_SecPerClus == 0 ||
        (b.BPB_SecPerClus & (b.BPB_SecPerClus - 1)) != 0) {
        return std::nullopt;
    }
    return b;
}

VolumeGeometry ComputeGeometry(const BootSector& b) {
    VolumeGeometry g;
    g.boot = b;
    g.IsFat32 = b.BPB_RootEntCnt == 0;
    g.TotalSectors = b.BPB_TotSec16 != 0 ? b.BPB_TotSec16 : b.BPB_TotSec32;
    g.FatSize = g.IsFat32 ? b.BPB_FATSz32 : b.BPB_FATSz16;
    g.RootDirSectors = (static_cast<int64_t>(b.BPB_RootEntCnt) * 32 + 511) / 512;
    g.DataSectors =
        g.TotalSectors - (b.BPB_NumFATs * g.FatSize + b.BPB_RsvdSecCnt + g.RootDirSectors);
    g.ClusterCount = g.DataSectors / b.BPB_SecPerClus;
    g.IsFat12 = g.ClusterCount < 4085;
    g.Fat1Sector = b.BPB_RsvdSecCnt;
    g.Fat2Sector = b.BPB_RsvdSecCnt + g.FatSize;
    g.RootDirSector = b.BPB_RsvdSecCnt + b.BPB_NumFATs * g.FatSize;
    g.FirstDataSector = g.RootDirSector + g.RootDirSectors;
    g.ClusterBaseSector = g.FirstDataSector - 2 * static_cast<int64_t>(b.BPB_SecPerClus);
    return g;
}

bool FatSectorShowsEmptyVolume(FatType type, const uint8_t* fat) {
    if (type == FatType::Fat32) {
        if ((GetLe32(fat) & 0x0FFFFFFF) != 0x0FFFFFF8 ||
            (GetLe32(fat + 4) & 0x0FFFFFFF) != 0x0FFFFFFF) {
            return false;
        }
        uint32_t rootEnd = GetLe32(fat + 8) & 0x0FFFFFFF;
        if (rootEnd < 0x0FFFFFF8) {
            return false;
        }
        for (int i = 3; i < 128; ++i) {
            if (GetLe32(fat + 4 * i) != 0) {
                return false;
            }
        }
        return true;
    }
    const uint16_t second = type == FatType::Fat16 ? 0xFFFF : 0x00FF;
    if (GetLe16(fat) != 0xFFF8 || GetLe16(fat + 2) != second) {
        return false;
    }
    for (int i = 2; i < 256; ++i) {
        if (GetLe16(fat + 2 * i) != 0) {
            return false;
        }
    }
    return true;
}

bool IsEndOfChainEntry(FatType type, uint32_t entry) {
    switch (type) {
        case FatType::Fat32:
            return entry >= 0x0FFFFFF8;
        case FatType::Fat16:
            return entry >= 0xFFF8;
        case FatType::Fat12:
            return entry >= 0xFF8;
    }
    return true;
}

const char* FatTypeText(FatType type) {
    switch (type) {
        case FatType::Fat32:
            return " FAT32";
        case FatType::Fat16:
            return " FAT16";
        case FatType::Fat12:
            return " FAT12";
    }
    return "";
}

}  // namespace tarvel::media
