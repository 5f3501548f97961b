#pragma once
// Damage done to a FAT32 volume made by MakeVolume, byte by byte, the way real cards get
// damaged: boot sector fields, directory entries and FAT entries.

#include <cstdint>
#include <string>

namespace tarvel::test {

class VolumeDamage {
  public:
    // The volume in `image` starting at `partitionStart` (sectors).
    explicit VolumeDamage(std::string image, uint32_t partitionStart = 0);

    // Little-endian boot sector field of `width` bytes at byte `offset` of sector 0.
    void SetBootField(uint32_t offset, uint64_t value, int width);
    // FAT entry `cluster` in every FAT copy.
    void SetFatEntry(uint32_t cluster, uint32_t value);
    uint32_t FatEntry(uint32_t cluster) const;
    // First cluster of the root directory entry named `name11` ("HC00INFOHCF"), found in
    // the root directory's first cluster; false when it is not there.
    bool SetEntryCluster(const std::string& name11, uint32_t cluster);
    // Byte offset of that entry in the image, or 0.
    uint64_t EntryOffset(const std::string& name11) const;

    uint64_t VolumeOffset() const { return uint64_t{partitionStart_} * 512; }
    uint32_t SectorsPerCluster() const;
    uint32_t RootCluster() const;
    uint64_t ClusterOffset(uint32_t cluster) const;

  private:
    uint64_t Field(uint32_t offset, int width) const;
    std::string image_;
    uint32_t partitionStart_;
};

}  // namespace tarvel::test
