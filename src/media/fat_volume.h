#pragma once
// Our own read access to a FAT file system on a raw volume: the FAT, the root directory
// (followed through its cluster chain on FAT32) and files found there by their 8.3 name.
// It works the same on a device and an image file, mounted or not.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/fat_geometry.h"
#include "media/raw_volume.h"

namespace tarvel::media {

// "hcpt0000.hcf" -> "HCPT0000HCF": the 11 bytes of DIR_Name. Empty when the name does not
// fit 8.3.
std::string ShortName(std::string_view fileName);

// The geometry from the boot sector of `volume`; nothing when it is unreadable or no FAT
// boot sector.
std::optional<VolumeGeometry> ReadVolumeGeometry(RawVolume& volume);

struct DirEntry {
    std::array<uint8_t, 32> raw{};
    int64_t sector = 0;   // volume sector that holds the entry
    uint32_t offset = 0;  // byte offset of the entry in that sector

    std::string Name11() const { return std::string(raw.begin(), raw.begin() + 11); }
    uint8_t Attr() const { return raw[11]; }
    uint32_t FirstCluster(bool fat32) const;
    uint32_t FileSize() const;
};

// A run of consecutive clusters.
struct Extent {
    uint32_t firstCluster;
    uint32_t clusterCount;
};

class FatVolume {
  public:
    // Reads the boot sector of `volume`; nullptr when it is unreadable or no FAT boot sector.
    // The volume must outlive this object.
    static std::unique_ptr<FatVolume> Attach(RawVolume& volume);

    const VolumeGeometry& Geometry() const { return geometry_; }
    RawVolume& Volume() { return volume_; }

    // The FAT entry of `cluster` from the first FAT (the top four bits cleared on FAT32),
    // or nothing when it cannot be read.
    std::optional<uint32_t> FatEntry(uint32_t cluster);
    bool IsEndOfChain(uint32_t entry) const;

    // The clusters that really exist: those of the cluster count that the volume's length
    // holds. A damaged boot sector's count bounds nothing.
    int64_t ExistingClusters() const;

    // Volume sectors of the root directory in order: the fixed region on FAT12/16, the
    // root cluster chain on FAT32. At most `maxSectors`, and never more than a directory
    // can hold (65,536 entries) or the volume has; shorter when the chain breaks or loops.
    std::vector<int64_t> RootDirectorySectors(size_t maxSectors = SIZE_MAX);

    // The first live root directory entry whose DIR_Name is `name11` (no long-name parts,
    // no volume label). Nothing when it is not there or the directory cannot be read. The
    // directory is read once, a cluster run at a time, and kept.
    std::optional<DirEntry> FindRootFile(std::string_view name11);

    // The cluster runs that hold `size` bytes from `firstCluster` on; nothing when the
    // chain is broken, leaves the existing clusters, runs into itself, or is shorter than
    // the size. The FAT range that a contiguous chain would take is read in one piece
    // (up to 8 MiB at a time), so a chain costs a few large reads.
    std::optional<std::vector<Extent>> FileExtents(uint32_t firstCluster, uint64_t size);

  private:
    FatVolume(RawVolume& volume, const VolumeGeometry& geometry)
        : volume_(volume), geometry_(geometry) {}
    bool ReadFatByte(uint64_t byteOffset, uint8_t* out);
    bool LoadRootDirectory();

    RawVolume& volume_;
    VolumeGeometry geometry_;
    // A window of the first FAT. A miss reads at least kCacheSectors, or as far as the
    // chain being followed would reach if it were contiguous (readAhead_ sectors).
    static constexpr uint32_t kCacheSectors = 64;
    static constexpr uint32_t kMaxFatRead = 16384;  // 8 MiB
    std::vector<uint8_t> cache_;
    int64_t cacheFirst_ = -1;
    uint32_t cacheCount_ = 0;
    int64_t readAheadEnd_ = -1;  // FAT sector up to which a miss may read
    // The root directory, once read: its sectors and their bytes.
    bool rootLoaded_ = false;
    std::vector<int64_t> rootSectors_;
    std::vector<uint8_t> rootBytes_;
};

// Reads one file of a FatVolume through its cluster runs.
class FatFileReader {
  public:
    FatFileReader(FatVolume& fat, std::vector<Extent> extents, uint64_t size);
    uint64_t Size() const { return size_; }
    // 0 or an errno value; reading past the end is EINVAL.
    int Read(uint64_t offset, void* buffer, size_t length);
    // The volume sector holding byte `offset` of the file, or -1 past the end.
    int64_t SectorOf(uint64_t offset) const;

  private:
    // The run holding file cluster `clusterIndex` (binary search), or -1.
    int64_t RunOf(uint64_t clusterIndex) const;

    FatVolume& fat_;
    std::vector<Extent> extents_;
    std::vector<uint64_t> runStarts_;  // file cluster index where each run begins
    uint64_t size_;
};

}  // namespace tarvel::media
