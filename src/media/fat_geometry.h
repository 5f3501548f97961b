#pragma once
// FAT boot sector fields and the volume geometry derived from them.

#include <cstdint>
#include <optional>

namespace tarvel::media {

inline constexpr uint32_t kSectorSize = 512;

enum class FatType { Fat12, Fat16, Fat32 };

struct BootSector {
    uint16_t BPB_BytsPerSec = 0;
    uint8_t BPB_SecPerClus = 0;
    uint16_t BPB_RsvdSecCnt = 0;
    uint8_t BPB_NumFATs = 0;
    uint16_t BPB_RootEntCnt = 0;
    uint16_t BPB_TotSec16 = 0;
    uint16_t BPB_FATSz16 = 0;
    uint32_t BPB_TotSec32 = 0;
    uint32_t BPB_FATSz32 = 0;
    uint32_t BPB_RootClus = 0;  // FAT32 only
    uint16_t BPB_FSInfo = 0;    // FAT32 only
};

// The fields of sector 0, or nothing when the sector is no usable FAT boot sector: the
// sector size must be 512 and the cluster size a power of two sectors.
std::optional<BootSector> ParseBootSector(const uint8_t* sector);

// Sector numbers count from the start of the volume. They are 64-bit so that nonsense
// values from a damaged boot sector cannot overflow; on a real volume they fit 32 bits.
struct VolumeGeometry {
    BootSector boot;
    bool IsFat32 = false;
    bool IsFat12 = false;
    int64_t TotalSectors = 0;
    int64_t FatSize = 0;
    int64_t RootDirSectors = 0;
    int64_t DataSectors = 0;
    int64_t ClusterCount = 0;
    int64_t Fat1Sector = 0;
    int64_t Fat2Sector = 0;
    int64_t RootDirSector = 0;
    int64_t FirstDataSector = 0;
    int64_t ClusterBaseSector = 0;

    FatType Type() const {
        return IsFat32 ? FatType::Fat32 : (IsFat12 ? FatType::Fat12 : FatType::Fat16);
    }
    uint32_t SecPerClus() const { return boot.BPB_SecPerClus; }
    uint32_t ClusterBytes() const { return boot.BPB_SecPerClus * kSectorSize; }
    int64_t ClusterSector(uint32_t cluster) const {
        return ClusterBaseSector + static_cast<int64_t>(cluster) * boot.BPB_SecPerClus;
    }
    // Highest valid cluster number + 1.
    int64_t ClusterLimit() const { return ClusterCount + 2; }
};

VolumeGeometry ComputeGeometry(const BootSector& boot);

// Whether the first FAT sector shows a freshly formatted volume with nothing allocated.
// On FAT32 the root directory's own chain (entry 2) may end with any end-of-chain mark,
// since formatters differ in the mark they write there.
bool FatSectorShowsEmptyVolume(FatType type, const uint8_t* fatSector);

// Whether a FAT entry ends a cluster chain (any of the end marks of its FAT type).
bool IsEndOfChainEntry(FatType type, uint32_t entry);

// " FAT32", " FAT16" or " FAT12", as the media list and state texts write it.
const char* FatTypeText(FatType type);

}  // namespace tarvel::media
