#include "media/fat_volume.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_set>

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
    const int64_t sector = geometry_.Fat1Sector + static_cast<int64_t>(byteOffset / kSectorSize);
    const int64_t fatEnd = geometry_.Fat1Sector + geometry_.FatSize;
    if (sector < 0 || sector >= fatEnd) {
        return false;
    }
    if (cacheFirst_ < 0 || sector < cacheFirst_ || sector >= cacheFirst_ + cacheCount_) {
        const int64_t volumeEnd = static_cast<int64_t>(volume_.SectorCount());
        const int64_t wanted =
            std::clamp<int64_t>(readAheadEnd_ - sector, kCacheSectors, kMaxFatRead);
        const int64_t count = std::min<int64_t>({wanted, fatEnd - sector, volumeEnd - sector});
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

int64_t FatVolume::ExistingClusters() const {
    const int64_t perCluster = geometry_.SecPerClus();
    const int64_t dataSectors =
        static_cast<int64_t>(volume_.SectorCount()) - geometry_.ClusterBaseSector - 2 * perCluster;
    if (perCluster <= 0 || dataSectors <= 0) {
        return 0;
    }
    return std::min<int64_t>(geometry_.ClusterCount, dataSectors / perCluster);
}

std::vector<int64_t> FatVolume::RootDirectorySectors(size_t maxSectors) {
    // A directory holds at most 65,536 entries of 32 bytes.
    constexpr size_t kDirectoryLimit = 65536 * 32 / kSectorSize;
    maxSectors = std::min(maxSectors, kDirectoryLimit);
    std::vector<int64_t> sectors;
    if (!geometry_.IsFat32) {
        for (int64_t i = 0; i < geometry_.RootDirSectors && sectors.size() < maxSectors; ++i) {
            sectors.push_back(geometry_.RootDirSector + i);
        }
        return sectors;
    }
    const int64_t limit = ExistingClusters() + 2;
    uint32_t cluster = geometry_.boot.BPB_RootClus;
    // A looping chain ends at its first cluster seen again: read round and round up to the
    // directory limit it would cost thousands of reads of the same cluster (seconds on a slow
    // reader, for every reader that opens the volume).
    std::unordered_set<uint32_t> visited;
    while (cluster >= 2 && cluster < limit && sectors.size() < maxSectors &&
           visited.insert(cluster).second) {
        const int64_t first = geometry_.ClusterSector(cluster);
        for (uint32_t i = 0; i < geometry_.SecPerClus() && sectors.size() < maxSectors; ++i) {
            sectors.push_back(first + i);
        }
        auto next = FatEntry(cluster);
        if (!next || IsEndOfChain(*next)) {
            break;
        }
        cluster = *next;
    }
    return sectors;
}

bool FatVolume::LoadRootDirectory() {
    if (rootLoaded_) {
        return true;
    }
    std::vector<int64_t> sectors = RootDirectorySectors();
    std::vector<uint8_t> bytes(sectors.size() * kSectorSize);
    // One read per run of consecutive sectors (a cluster or more).
    for (size_t i = 0; i < sectors.size();) {
        size_t n = 1;
        while (i + n < sectors.size() && sectors[i + n] == sectors[i] + static_cast<int64_t>(n)) {
            ++n;
        }
        if (sectors[i] < 0 ||
            volume_.ReadSectors(static_cast<uint64_t>(sectors[i]), static_cast<uint32_t>(n),
                                bytes.data() + i * kSectorSize) != 0) {
            return false;
        }
        i += n;
    }
    rootSectors_ = std::move(sectors);
    rootBytes_ = std::move(bytes);
    rootLoaded_ = true;
    return true;
}

std::optional<DirEntry> FatVolume::FindRootFile(std::string_view name11) {
    if (name11.size() != 11 || !LoadRootDirectory()) {
        return std::nullopt;
    }
    for (size_t at = 0; at + 32 <= rootBytes_.size(); at += 32) {
        const uint8_t* e = rootBytes_.data() + at;
        if (e[0] == 0x00) {
            return std::nullopt;  // end of directory
        }
        if (e[0] == 0xE5 || (e[11] & 0x0F) == 0x0F || (e[11] & 0x08)) {
            continue;  // deleted, long-name part or volume label
        }
        if (std::memcmp(e, name11.data(), 11) == 0) {
            DirEntry entry;
            std::memcpy(entry.raw.data(), e, 32);
            entry.sector = rootSectors_[at / kSectorSize];
            entry.offset = static_cast<uint32_t>(at % kSectorSize);
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Extent>> FatVolume::FileExtents(uint32_t firstCluster, uint64_t size) {
    std::vector<Extent> extents;
    const uint64_t clusterBytes = geometry_.ClusterBytes();
    const int64_t existing = ExistingClusters();
    if (clusterBytes == 0) {
        return std::nullopt;
    }
    const uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
    if (needed > static_cast<uint64_t>(existing)) {
        return std::nullopt;  // larger than the volume
    }
    const int64_t limit = existing + 2;
    // The FAT entries a contiguous chain would use, read in as few pieces as possible.
    const uint32_t entryBytes = geometry_.IsFat32 ? 4 : 2;
    readAheadEnd_ = geometry_.Fat1Sector +
                    static_cast<int64_t>((static_cast<uint64_t>(firstCluster) + needed) *
                                         entryBytes / kSectorSize) +
                    1;
    uint64_t have = 0;
    uint32_t cluster = firstCluster;
    while (have < needed) {
        if (cluster < 2 || cluster >= limit) {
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
    readAheadEnd_ = -1;
    // A chain that runs into itself uses some cluster twice: its runs overlap.
    std::vector<Extent> sorted = extents;
    std::sort(sorted.begin(), sorted.end(),
              [](const Extent& a, const Extent& b) { return a.firstCluster < b.firstCluster; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (static_cast<uint64_t>(sorted[i - 1].firstCluster) + sorted[i - 1].clusterCount >
            sorted[i].firstCluster) {
            return std::nullopt;
        }
    }
    return extents;
}

FatFileReader::FatFileReader(FatVolume& fat, std::vector<Extent> extents, uint64_t size)
    : fat_(fat), extents_(std::move(extents)), size_(size) {
    uint64_t at = 0;
    runStarts_.reserve(extents_.size());
    for (const Extent& e : extents_) {
        runStarts_.push_back(at);
        at += e.clusterCount;
    }
}

int64_t FatFileReader::RunOf(uint64_t clusterIndex) const {
    auto it = std::upper_bound(runStarts_.begin(), runStarts_.end(), clusterIndex);
    if (it == runStarts_.begin()) {
        return -1;
    }
    const auto run = static_cast<size_t>(it - runStarts_.begin() - 1);
    if (clusterIndex - runStarts_[run] >= extents_[run].clusterCount) {
        return -1;
    }
    return static_cast<int64_t>(run);
}

int64_t FatFileReader::SectorOf(uint64_t offset) const {
    if (offset >= size_) {
        return -1;
    }
    const uint64_t clusterBytes = fat_.Geometry().ClusterBytes();
    const uint64_t clusterIndex = offset / clusterBytes;
    const int64_t run = RunOf(clusterIndex);
    if (run < 0) {
        return -1;
    }
    const Extent& e = extents_[static_cast<size_t>(run)];
    const auto cluster =
        e.firstCluster + static_cast<uint32_t>(clusterIndex - runStarts_[static_cast<size_t>(run)]);
    return fat_.Geometry().ClusterSector(cluster) +
           static_cast<int64_t>((offset % clusterBytes) / kSectorSize);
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
        const uint64_t clusterIndex = offset / clusterBytes;
        const int64_t run = RunOf(clusterIndex);
        uint64_t runLeft = 0;
        if (run >= 0) {
            const auto r = static_cast<size_t>(run);
            runLeft = (runStarts_[r] + extents_[r].clusterCount - clusterIndex) * clusterBytes -
                      offset % clusterBytes;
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
