#include "media/fat_volume.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "media/bytes.h"

namespace tarvel::media {

std::string ShortName(std::string_view fileName) {
    size_t dot = fileName.rfind('.');
    std::string_view base = dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? "" : fileName.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) {
        return {};
    }
    std::string name(11, ' ');
    for (size_t i = 0; i < base.size(); ++i) {
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
    }
    for (size_t i = 0; i < ext.size(); ++i) {
        name[8 + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(ext[i])));
    }
    return name;
}

uint32_t DirEntry::FirstCluster(bool fat32) const {
    uint32_t lo = GetLe16(raw.data() + 26);
    return fat32 ? lo | (static_cast<uint32_t>(GetLe16(raw.data() + 20)) << 16) : lo;
}

uint32_t DirEntry::FileSize() const {
    return GetLe32(raw.data() + 28);
}

std::optional<VolumeGeometry> ReadVolumeGeometry(RawVolume& volume) {
    uint8_t boot[kSectorSize];
    if (volume.ReadSector(0, boot) != 0) {
        return std::nullopt;
    }
    auto parsed = ParseBootSector(boot);
    if (!parsed) {
        return std::nullopt;
    }
    return ComputeGeometry(*parsed);
}

std::unique_ptr<FatVolume> FatVolume::Attach(RawVolume& volume) {
    auto geometry = ReadVolumeGeometry(volume);
    if (!geometry) {
        return nullptr;
    }
    return std::unique_ptr<FatVolume>(new FatVolume(volume, *geometry));
}

bool FatVolume::ReadFatByte(uint64_t byteOffset, uint8_t* out) {
    int64_t sector = geometry_.Fat1Sector + static_cast<int64_t>(byteOffset / kSectorSize);
    if (sector < 0 || sector >= geometry_.Fat1Sector + geometry_.FatSize) {
        return false;
    }
    if (cacheFirst_ < 0 || sector < cacheFirst_ || sector >= cacheFirst_ + cacheCount_) {
        const int64_t fatEnd = geometry_.Fat1Sector + geometry_.FatSize;
        const int64_t volumeEnd = static_cast<int64_t>(volume_.SectorCount());
        const int64_t count =
            std::min<int64_t>({kCacheSectors, fatEnd - sector, volumeEnd - sector});
        if (count <= 0) {
            return false;
        }
        cache_.resize(static_cast<size_t>(count) * kSectorSize);
        if (volume_.ReadSectors(static_cast<uint64_t>(sector), static_cast<uint32_t>(count),
                                cache_.data()) != 0) {
            cacheFirst_ = -1;
            return false;
        }
        cacheFirst_ = sector;
        cacheCount_ = static_cast<uint32_t>(count);
    }
    *out =
        cache_[static_cast<size_t>(sector - cacheFirst_) * kSectorSize + byteOffset % kSectorSize];
    return true;
}

std::optional<uint32_t> FatVolume::FatEntry(uint32_t cluster) {
    uint8_t b[4] = {};
    switch (geometry_.Type()) {
        case FatType::Fat32: {
            uint64_t at = static_cast<uint64_t>(cluster) * 4;
            for (int i = 0; i < 4; ++i) {
                if (!ReadFatByte(at + i, &b[i])) {
                    return std::nullopt;
                }
            }
            return GetLe32(b) & 0x0FFFFFFF;
        }
        case FatType::Fat16: {
            uint64_t at = static_cast<uint64_t>(cluster) * 2;
            if (!ReadFatByte(at, &b[0]) || !ReadFatByte(at + 1, &b[1])) {
                return std::nullopt;
            }
            return GetLe16(b);
        }
        case FatType::Fat12: {
            uint64_t at = static_cast<uint64_t>(cluster) + cluster / 2;
            if (!ReadFatByte(at, &b[0]) || !ReadFatByte(at + 1, &b[1])) {
                return std::nullopt;
            }
            uint16_t v = GetLe16(b);
            return (cluster & 1) ? v >> 4 : v & 0x0FFF;
        }
    }
    return std::nullopt;
}

bool FatVolume::IsEndOfChain(uint32_t entry) const {
    return IsEndOfChainEntry(geometry_.Type(), entry);
}

std::vector<int64_t> FatVolume::RootDirectorySectors(size_t maxSectors) {
    std::vector<int64_t> sectors;
    if (!geometry_.IsFat32) {
        for (int64_t i = 0; i < geometry_.RootDirSectors && sectors.size() < maxSectors; ++i) {
            sectors.push_back(geometry_.RootDirSector + i);
        }
        return sectors;
    }
    uint32_t cluster = geometry_.boot.BPB_RootClus;
    int64_t visited = 0;
    while (cluster >= 2 && cluster < geometry_.ClusterLimit() && sectors.size() < maxSectors) {
        int64_t first = geometry_.ClusterSector(cluster);
        for (uint32_t i = 0; i < geometry_.SecPerClus() && sectors.size() < maxSectors; ++i) {
            sectors.push_back(first + i);
        }
        if (++visited > geometry_.ClusterCount) {
            break;  // a looping chain
        }
        auto next = FatEntry(cluster);
        if (!next || IsEndOfChain(*next)) {
            break;
        }
        cluster = *next;
    }
    return sectors;
}

std::optional<DirEntry> FatVolume::FindRootFile(std::string_view name11) {
    uint8_t buffer[kSectorSize];
    for (int64_t sector : RootDirectorySectors()) {
        if (sector < 0 || volume_.ReadSector(static_cast<uint64_t>(sector), buffer) != 0) {
            return std::nullopt;
        }
        for (uint32_t off = 0; off < kSectorSize; off += 32) {
            const uint8_t* e = buffer + off;
            if (e[0] == 0x00) {
                return std::nullopt;  // end of directory
            }
            if (e[0] == 0xE5 || (e[11] & 0x0F) == 0x0F || (e[11] & 0x08)) {
                continue;  // deleted, long-name part or volume label
            }
            if (std::memcmp(e, name11.data(), 11) == 0) {
                DirEntry entry;
                std::memcpy(entry.raw.data(), e, 32);
                entry.sector = sector;
                entry.offset = off;
                return entry;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Extent>> FatVolume::FileExtents(uint32_t firstCluster, uint64_t size) {
    std::vector<Extent> extents;
    const uint64_t clusterBytes = geometry_.ClusterBytes();
    const uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
    uint64_t have = 0;
    uint32_t cluster = firstCluster;
    while (have < needed) {
        if (cluster < 2 || cluster >= geometry_.ClusterLimit()) {
            return std::nullopt;
        }
        if (!extents.empty() &&
            extents.back().firstCluster + extents.back().clusterCount == cluster) {
            ++extents.back().clusterCount;
        } else {
            extents.push_back({cluster, 1});
        }
        if (++have == needed) {
            break;
        }
        auto next = FatEntry(cluster);
        if (!next || IsEndOfChain(*next)) {
            return std::nullopt;  // shorter than its size
        }
        cluster = *next;
    }
    return extents;
}

int64_t FatFileReader::SectorOf(uint64_t offset) const {
    if (offset >= size_) {
        return -1;
    }
    const uint64_t clusterBytes = fat_.Geometry().ClusterBytes();
    uint64_t clusterIndex = offset / clusterBytes;
    for (const Extent& e : extents_) {
        if (clusterIndex < e.clusterCount) {
            uint32_t cluster = e.firstCluster + static_cast<uint32_t>(clusterIndex);
            return fat_.Geometry().ClusterSector(cluster) +
                   static_cast<int64_t>((offset % clusterBytes) / kSectorSize);
        }
        clusterIndex -= e.clusterCount;
    }
    return -1;
}

int FatFileReader::Read(uint64_t offset, void* buffer, size_t length) {
    if (offset > size_ || length > size_ - offset) {
        return EINVAL;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t clusterBytes = fat_.Geometry().ClusterBytes();
    uint8_t sector[kSectorSize];
    while (length > 0) {
        // The largest piece that stays inside one cluster run, read straight when it is
        // sector aligned.
        uint64_t clusterIndex = offset / clusterBytes;
        uint64_t runLeft = 0;
        for (const Extent& e : extents_) {
            if (clusterIndex < e.clusterCount) {
                runLeft = (e.clusterCount - clusterIndex) * clusterBytes - offset % clusterBytes;
                break;
            }
            clusterIndex -= e.clusterCount;
        }
        int64_t s = SectorOf(offset);
        if (s < 0 || runLeft == 0) {
            return EIO;
        }
        uint32_t within = static_cast<uint32_t>(offset % kSectorSize);
        if (within == 0 && length >= kSectorSize) {
            uint64_t bytes = std::min<uint64_t>(runLeft, length) / kSectorSize * kSectorSize;
            bytes = std::min<uint64_t>(bytes, 1u << 20);
            int rc = fat_.Volume().ReadSectors(static_cast<uint64_t>(s),
                                               static_cast<uint32_t>(bytes / kSectorSize), out);
            if (rc != 0) {
                return rc;
            }
            out += bytes;
            offset += bytes;
            length -= bytes;
            continue;
        }
        int rc = fat_.Volume().ReadSector(static_cast<uint64_t>(s), sector);
        if (rc != 0) {
            return rc;
        }
        size_t n = std::min<size_t>(kSectorSize - within, length);
        std::memcpy(out, sector + within, n);
        out += n;
        offset += n;
        length -= n;
    }
    return 0;
}

}  // namespace tarvel::media
