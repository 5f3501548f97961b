#include "support/damage.h"

#include <cstring>
#include <vector>

#include "support/fixtures.h"

namespace tarvel::test {

VolumeDamage::VolumeDamage(std::string image, uint32_t partitionStart)
    : image_(std::move(image)), partitionStart_(partitionStart) {}

uint64_t VolumeDamage::Field(uint32_t offset, int width) const {
    const std::vector<uint8_t> b = ReadBytes(image_, VolumeOffset() + offset, width);
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | b[static_cast<size_t>(i)];
    }
    return v;
}

void VolumeDamage::SetBootField(uint32_t offset, uint64_t value, int width) {
    std::vector<uint8_t> b(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) {
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    WriteBytes(image_, VolumeOffset() + offset, b);
}

uint32_t VolumeDamage::SectorsPerCluster() const {
    return static_cast<uint32_t>(Field(13, 1));
}

uint32_t VolumeDamage::RootCluster() const {
    return static_cast<uint32_t>(Field(44, 4));
}

uint64_t VolumeDamage::ClusterOffset(uint32_t cluster) const {
    const uint64_t reserved = Field(14, 2);
    const uint64_t fats = Field(16, 1);
    const uint64_t fatSize = Field(36, 4);
    const uint64_t firstData = reserved + fats * fatSize;
    return VolumeOffset() + (firstData + (uint64_t{cluster} - 2) * SectorsPerCluster()) * 512;
}

void VolumeDamage::SetFatEntry(uint32_t cluster, uint32_t value) {
    const uint64_t reserved = Field(14, 2);
    const uint64_t fats = Field(16, 1);
    const uint64_t fatSize = Field(36, 4);
    for (uint64_t copy = 0; copy < fats; ++copy) {
        const uint64_t at =
            VolumeOffset() + (reserved + copy * fatSize) * 512 + uint64_t{cluster} * 4;
        WriteBytes(image_, at,
                   {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    }
}

uint32_t VolumeDamage::FatEntry(uint32_t cluster) const {
    const uint64_t reserved = Field(14, 2);
    return static_cast<uint32_t>(Field(static_cast<uint32_t>(reserved * 512 + cluster * 4), 4));
}

uint64_t VolumeDamage::EntryOffset(const std::string& name11) const {
    const uint64_t root = ClusterOffset(RootCluster());
    const std::vector<uint8_t> dir = ReadBytes(image_, root, SectorsPerCluster() * 512);
    for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
        if (std::memcmp(dir.data() + at, name11.data(), 11) == 0) {
            return root + at;
        }
    }
    return 0;
}

bool VolumeDamage::SetEntryCluster(const std::string& name11, uint32_t cluster) {
    const uint64_t at = EntryOffset(name11);
    if (at == 0) {
        return false;
    }
    WriteBytes(image_, at + 20,
               {static_cast<uint8_t>(cluster >> 16), static_cast<uint8_t>(cluster >> 24)});
    WriteBytes(image_, at + 26,
               {static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8)});
    return true;
}

}  // namespace tarvel::test
