#pragma once
// Our own write access to a FAT16 or FAT32 file system on a raw volume: FAT entries kept in
// one copy in memory (each FAT sector is read from the volume once) and written to every
// FAT copy, root directory sectors followed through the root cluster chain, new root files,
// and the FSInfo counts. Changes are staged in memory until Commit(), so a caller can look
// at the result first and write nothing when it does not like it. It works the same on a
// device and an image file.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "media/fat_geometry.h"
#include "media/raw_volume.h"

namespace tarvel::media {

class FatWriter {
  public:
    // Writes one volume sector; `finish` marks the last write of a step. True on success.
    using SectorWrite = std::function<bool(int64_t sector, const uint8_t* data, bool finish)>;

    // Reads the boot sector (and FSInfo on FAT32) of `volume`; nullptr when it is unreadable
    // or no FAT boot sector. The volume must outlive this object.
    static std::unique_ptr<FatWriter> Attach(RawVolume& volume);

    const VolumeGeometry& Geometry() const { return geometry_; }
    RawVolume& Volume() { return volume_; }
    // Replaces the plain volume write under every write of this object.
    void SetSectorWrite(SectorWrite write) { write_ = std::move(write); }

    // --- FAT (first copy in memory) ---
    // The end-of-chain mark this file system writes: 0x0FFFFFFF or 0xFFFF.
    uint32_t EndOfChainMark() const;
    bool IsEndOfChain(uint32_t entry) const;
    // The entry of `cluster` (top four bits cleared on FAT32); nothing when unreadable.
    std::optional<uint32_t> Entry(uint32_t cluster);
    // Stages a new entry value (FAT16 and FAT32 only).
    bool SetEntry(uint32_t cluster, uint32_t value);
    // Sector `index` of the FAT (0 = first sector of the first FAT) as held in memory;
    // nullptr when it lies outside the FAT or cannot be read. Changing it is up to the
    // caller, who then writes it with WriteFatSector.
    uint8_t* FatSector(int64_t index);
    // Reads the FAT sectors that hold the entries of [first, first + count) in large pieces,
    // so that a long walk over them costs few reads. False when a read fails.
    bool LoadFatRange(uint32_t first, uint64_t count);
    // Writes sector `index` to every FAT copy, in copy order; `finish` goes with the last
    // copy's write.
    bool WriteFatSector(int64_t index, bool finish);

    // --- root directory ---
    // Volume sectors of the root directory in order (the root chain on FAT32).
    std::vector<int64_t> RootDirectorySectors();
    // A directory (or any non-FAT) sector as held in memory; nullptr when unreadable.
    uint8_t* DirSector(int64_t sector);
    bool WriteDirSector(int64_t sector, bool finish);

    // Creates the root file `name11` (8.3 directory name) holding `size` zero bytes, in the
    // lowest free clusters, with the archive attribute. The root directory on FAT32 grows
    // from the highest free cluster when it is full, so that it never sits between files
    // created one after another. Staged until Commit(). False when the name exists already
    // (nothing is truncated), nothing is free, or the volume cannot be read.
    bool CreateRootFile(std::string_view name11, uint32_t size);

    // Writes everything staged: the new files' zeroed clusters, the changed FAT sectors to
    // every copy, the changed directory sectors and the FSInfo sector (with the free count
    // marked unknown when asked, for changes that are to go on).
    bool Commit(bool markFreeCountUnknown = false);

    // --- FSInfo (FAT32) ---
    // The free cluster count as known from FSInfo and our own changes; nothing when FSInfo
    // is missing or did not hold a plausible count.
    std::optional<uint32_t> FreeCount() const { return freeCount_; }
    void AdjustFreeCount(int64_t delta);
    void SetNextFree(uint32_t cluster) {
        nextFree_ = cluster;
        fsInfoDirty_ = true;
    }
    // Writes FSInfo with the known counts, or with both marked unknown (0xFFFFFFFF).
    bool WriteFsInfo(bool markUnknown, bool finish);

  private:
    using Sector = std::array<uint8_t, kSectorSize>;
    FatWriter(RawVolume& volume, const VolumeGeometry& geometry);
    bool Write(int64_t sector, const uint8_t* data, bool finish);
    bool LoadFatSectors(int64_t first, int64_t count);
    std::optional<uint32_t> LowestFreeCluster();
    std::optional<uint32_t> HighestFreeCluster();
    bool GrowRoot(uint32_t lastCluster);

    RawVolume& volume_;
    VolumeGeometry geometry_;
    SectorWrite write_;
    std::vector<std::unique_ptr<Sector>> fat_;  // by FAT sector index; null = not read yet
    std::set<int64_t> dirtyFat_;
    std::map<int64_t, Sector> dirs_;
    std::set<int64_t> dirtyDirs_;
    std::vector<int64_t> zeroSectors_;  // data sectors of new files, written as zeros
    uint32_t lowCursor_ = 2;
    uint32_t highCursor_ = 0;
    int64_t fsInfoSector_ = -1;
    Sector fsInfo_{};
    std::optional<uint32_t> freeCount_;
    uint32_t nextFree_ = 0xFFFFFFFF;
    bool fsInfoDirty_ = false;
};

}  // namespace tarvel::media
