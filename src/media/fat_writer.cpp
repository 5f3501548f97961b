/*
 * Stages changes to a FAT16 or FAT32 volume in memory and writes them out in a fixed order. FAT
 * sectors are read lazily into `fat_` in aligned blocks and edited there by SetEntry, which
 * records each changed sector in `dirtyFat_`. Directory sectors are cached in `dirs_` and tracked
 * in `dirtyDirs_`, and new file clusters are queued in `zeroSectors_`. CreateRootFile finds a
 * directory slot, takes clusters from `lowCursor_` upward, and grows a FAT32 root from
 * `highCursor_` downward. Commit then writes the zeroed data, then every FAT copy, then the
 * directory sectors, then FSInfo, all through the replaceable `write_`.
 */
#include "media/fat_writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "media/bytes.h"
#include "media/fat_volume.h"

namespace tarvel::media {
namespace {

// Signatures that the FSInfo sector must hold at byte offsets 0, 484 and 508 before its counts are
// believed.
constexpr uint32_t kFsInfoLeadSig = 0x41615252;
constexpr uint32_t kFsInfoStrucSig = 0x61417272;
constexpr uint32_t kFsInfoTrailSig = 0xAA550000;
// Written as the FSInfo free count or next-free hint when the value is not known.
constexpr uint32_t kUnknown = 0xFFFFFFFF;
// A missing FAT sector brings in its whole aligned block of this many sectors.
constexpr int64_t kFatBlock = 64;     // sectors read together when one is missing
// Caps one ReadSectors call, so a long range of missing sectors is read in several pieces.
constexpr int64_t kReadPiece = 2048;  // largest single read of FAT sectors
constexpr uint8_t kAttrArchive = 0x20;

// 0x00 marks the end of the directory and 0xE5 a deleted entry; either slot can take a new file.
bool IsFree(const uint8_t* entry) {
    return entry[0] == 0x00 || entry[0] == 0xE5;
}

// Excludes free slots, long-name parts (low four attribute bits all set) and the volume label (bit
// 0x08).
bool IsLiveFile(const uint8_t* e) {
    return e[0] != 0x00 && e[0] != 0xE5 && (e[11] & 0x0F) != 0x0F && !(e[11] & 0x08);
}

// Packs local time into the FAT fields: hour<<11 | minute<<5 | second/2, and (year-1980)<<9 |
// month<<5 | day. For example, 14:30:45 gives (14<<11)|(30<<5)|22 = 29654. The year is clamped
// because only 7 bits hold the offset from 1980.
void StampNow(uint8_t* entry) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    int year = std::clamp(t.tm_year + 1900, 1980, 2107);
    auto time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    auto date = static_cast<uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    PutLe16(entry + 14, time);  // DIR_CrtTime
    PutLe16(entry + 16, date);  // DIR_CrtDate
    PutLe16(entry + 18, date);  // DIR_LstAccDate
    PutLe16(entry + 22, time);  // DIR_WrtTime
    PutLe16(entry + 24, date);  // DIR_WrtDate
}

}  // namespace

FatWriter::FatWriter(RawVolume& volume, const VolumeGeometry& geometry)
    : volume_(volume), geometry_(geometry) {
    // By default each write goes straight to the volume; negative sectors fail without touching
    // it.
    write_ = [this](int64_t sector, const uint8_t* data, bool) {
        return sector >= 0 && volume_.WriteSector(static_cast<uint64_t>(sector), data) == 0;
    };
    // One null slot per FAT sector; a slot is filled the first time its sector is needed.
    fat_.resize(static_cast<size_t>(std::max<int64_t>(geometry_.FatSize, 0)));
    // The downward scan for free clusters starts at the highest index below ClusterLimit(), and
    // never below 1.
    highCursor_ = static_cast<uint32_t>(std::max<int64_t>(geometry_.ClusterLimit() - 1, 1));
}

std::unique_ptr<FatWriter> FatWriter::Attach(RawVolume& volume) {
    auto geometry = ReadVolumeGeometry(volume);
    if (!geometry) {
        return nullptr;
    }
    const VolumeGeometry& g = *geometry;
    // A volume with no FAT sectors, no clusters or no FAT copies cannot be written.
    if (g.FatSize <= 0 || g.ClusterCount <= 0 || g.boot.BPB_NumFATs == 0) {
        return nullptr;
    }
    std::unique_ptr<FatWriter> writer(new FatWriter(volume, g));
    const int64_t fsInfo = g.boot.BPB_FSInfo;
    // FSInfo is used only on FAT32, only inside the reserved region and only when its sector reads
    // cleanly.
    if (g.IsFat32 && fsInfo > 0 && fsInfo < g.boot.BPB_RsvdSecCnt &&
        volume.ReadSector(static_cast<uint64_t>(fsInfo), writer->fsInfo_.data()) == 0) {
        const uint8_t* s = writer->fsInfo_.data();
        if (GetLe32(s) == kFsInfoLeadSig && GetLe32(s + 484) == kFsInfoStrucSig &&
            GetLe32(s + 508) == kFsInfoTrailSig) {
            writer->fsInfoSector_ = fsInfo;
            uint32_t free = GetLe32(s + 488);
            // An implausible free count is dropped and stays unknown; the next-free hint is taken
            // as it stands.
            if (free <= g.ClusterCount) {
                writer->freeCount_ = free;
            }
            writer->nextFree_ = GetLe32(s + 492);
        }
    }
    return writer;
}

bool FatWriter::Write(int64_t sector, const uint8_t* data, bool finish) {
    return write_(sector, data, finish);
}

uint32_t FatWriter::EndOfChainMark() const {
    switch (geometry_.Type()) {
        case FatType::Fat32:
            return 0x0FFFFFFF;
        case FatType::Fat16:
            return 0xFFFF;
        case FatType::Fat12:
            return 0xFFF;
    }
    return 0;
}

bool FatWriter::IsEndOfChain(uint32_t entry) const {
    return IsEndOfChainEntry(geometry_.Type(), entry);
}

bool FatWriter::LoadFatSectors(int64_t first, int64_t count) {
    first = std::max<int64_t>(first, 0);
    // Clipped to the FAT, so a request running past its end loads only the sectors that exist.
    const int64_t end = std::min<int64_t>(first + count, geometry_.FatSize);
    std::vector<uint8_t> buffer;
    for (int64_t i = first; i < end;) {
        if (fat_[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        int64_t run = 1;
        // Gathers consecutive sectors not yet loaded, at most kReadPiece of them, into one read.
        while (i + run < end && run < kReadPiece && !fat_[static_cast<size_t>(i + run)]) {
            ++run;
        }
        buffer.resize(static_cast<size_t>(run) * kSectorSize);
        // On a failed read, pieces loaded earlier in this call stay loaded.
        if (volume_.ReadSectors(static_cast<uint64_t>(geometry_.Fat1Sector + i),
                                static_cast<uint32_t>(run), buffer.data()) != 0) {
            return false;
        }
        for (int64_t k = 0; k < run; ++k) {
            auto sector = std::make_unique<Sector>();
            std::memcpy(sector->data(), buffer.data() + k * kSectorSize, kSectorSize);
            fat_[static_cast<size_t>(i + k)] = std::move(sector);
        }
        i += run;
    }
    return true;
}

uint8_t* FatWriter::FatSector(int64_t index) {
    if (index < 0 || index >= geometry_.FatSize) {
        return nullptr;
    }
    auto& slot = fat_[static_cast<size_t>(index)];
    if (!slot) {
        // Loads the aligned block holding `index`; for example, index 130 loads sectors 128 to
        // 191.
        const int64_t block = index - index % kFatBlock;
        if (!LoadFatSectors(block, kFatBlock) || !slot) {
            return nullptr;
        }
    }
    return slot->data();
}

bool FatWriter::LoadFatRange(uint32_t first, uint64_t count) {
    uint64_t firstByte = 0;
    uint64_t endByte = 0;
    switch (geometry_.Type()) {
        case FatType::Fat32:
            firstByte = uint64_t{first} * 4;
            endByte = (uint64_t{first} + count) * 4;
            break;
        case FatType::Fat16:
            firstByte = uint64_t{first} * 2;
            endByte = (uint64_t{first} + count) * 2;
            break;
        case FatType::Fat12:
            // FAT12 uses 1.5 bytes per entry; the extra 2 bytes cover the last entry spilling into
            // the next byte. For example, first 3 and count 2 give bytes 4 to 9.
            firstByte = uint64_t{first} * 3 / 2;
            endByte = (uint64_t{first} + count) * 3 / 2 + 2;
            break;
    }
    const auto firstSector = static_cast<int64_t>(firstByte / kSectorSize);
    const auto endSector = static_cast<int64_t>((endByte + kSectorSize - 1) / kSectorSize);
    // A range reaching past the FAT fails outright instead of loading part of it.
    if (endSector > geometry_.FatSize) {
        return false;
    }
    return LoadFatSectors(firstSector, endSector - firstSector);
}

std::optional<uint32_t> FatWriter::Entry(uint32_t cluster) {
    auto byteAt = [this](uint64_t offset) -> const uint8_t* {
        uint8_t* s = FatSector(static_cast<int64_t>(offset / kSectorSize));
        return s ? s + offset % kSectorSize : nullptr;
    };
    switch (geometry_.Type()) {
        case FatType::Fat32: {
            const uint8_t* p = byteAt(uint64_t{cluster} * 4);
            return p ? std::optional<uint32_t>(GetLe32(p) & 0x0FFFFFFF) : std::nullopt;
        }
        case FatType::Fat16: {
            const uint8_t* p = byteAt(uint64_t{cluster} * 2);
            return p ? std::optional<uint32_t>(GetLe16(p)) : std::nullopt;
        }
        case FatType::Fat12: {
            // Byte offset cluster * 1.5; the two bytes may lie in different sectors, so each is
            // fetched separately. For example, cluster 5 reads bytes 7 and 8, and being odd takes
            // the top 12 bits.
            uint64_t at = uint64_t{cluster} + cluster / 2;
            const uint8_t* lo = byteAt(at);
            const uint8_t* hi = lo ? byteAt(at + 1) : nullptr;
            if (!hi) {
                return std::nullopt;
            }
            uint32_t v = *lo | (uint32_t{*hi} << 8);
            return (cluster & 1) ? v >> 4 : v & 0x0FFF;
        }
    }
    return std::nullopt;
}

bool FatWriter::SetEntry(uint32_t cluster, uint32_t value) {
    // FAT12 entries are never written here, and clusters at or past ClusterLimit() are refused.
    if (geometry_.IsFat12 || cluster >= geometry_.ClusterLimit()) {
        return false;
    }
    const uint64_t width = geometry_.IsFat32 ? 4 : 2;
    const uint64_t offset = uint64_t{cluster} * width;
    const auto index = static_cast<int64_t>(offset / kSectorSize);
    uint8_t* s = FatSector(index);
    if (!s) {
        return false;
    }
    uint8_t* p = s + offset % kSectorSize;
    if (geometry_.IsFat32) {
        // The top four bits are reserved and keep what they hold.
        PutLe32(p, (GetLe32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
    } else {
        PutLe16(p, static_cast<uint16_t>(value));
    }
    // Only the first FAT copy is changed in memory; the sector goes to every copy at Commit or
    // WriteFatSector.
    dirtyFat_.insert(index);
    return true;
}

bool FatWriter::WriteFatSector(int64_t index, bool finish) {
    uint8_t* s = FatSector(index);
    if (!s) {
        return false;
    }
    const int copies = geometry_.boot.BPB_NumFATs;
    for (int copy = 0; copy < copies; ++copy) {
        // Copies lie back to back, FatSize sectors apart, starting at Fat1Sector.
        int64_t sector = geometry_.Fat1Sector + copy * geometry_.FatSize + index;
        if (!Write(sector, s, finish && copy == copies - 1)) {
            return false;
        }
    }
    // The sector counts as clean only after every copy is written; a failure leaves it dirty.
    dirtyFat_.erase(index);
    return true;
}

std::vector<int64_t> FatWriter::RootDirectorySectors() {
    std::vector<int64_t> sectors;
    if (!geometry_.IsFat32) {
        // FAT12/16 keep the root in a fixed region right after the FATs.
        for (int64_t i = 0; i < geometry_.RootDirSectors; ++i) {
            sectors.push_back(geometry_.RootDirSector + i);
        }
        return sectors;
    }
    uint32_t cluster = geometry_.boot.BPB_RootClus;
    // A directory holds at most 65536 entries of 32 bytes; a longer chain loops, whatever
    // cluster count the boot sector claims.
    const int64_t longest =
        std::min<int64_t>(geometry_.ClusterCount, (65536 * 32) / geometry_.ClusterBytes() + 1);
    for (int64_t visited = 0; cluster >= 2 && cluster < geometry_.ClusterLimit(); ++visited) {
        if (visited >= longest) {
            break;  // a looping chain
        }
        const int64_t first = geometry_.ClusterSector(cluster);
        for (uint32_t i = 0; i < geometry_.SecPerClus(); ++i) {
            sectors.push_back(first + i);
        }
        auto next = Entry(cluster);
        if (!next || IsEndOfChain(*next)) {
            break;
        }
        cluster = *next;
    }
    return sectors;
}

// Caches any volume sector by number, so repeated reads and later edits share one copy.
uint8_t* FatWriter::DirSector(int64_t sector) {
    auto it = dirs_.find(sector);
    if (it != dirs_.end()) {
        return it->second.data();
    }
    Sector s;
    if (sector < 0 || volume_.ReadSector(static_cast<uint64_t>(sector), s.data()) != 0) {
        return nullptr;
    }
    return dirs_.emplace(sector, s).first->second.data();
}

bool FatWriter::WriteDirSector(int64_t sector, bool finish) {
    uint8_t* s = DirSector(sector);
    if (!s || !Write(sector, s, finish)) {
        return false;
    }
    dirtyDirs_.erase(sector);
    return true;
}

std::optional<uint32_t> FatWriter::LowestFreeCluster() {
    // The cursor persists between calls and only moves up, so each call resumes where the last
    // stopped. A returned cluster is skipped next time once the caller gives it a non-zero entry.
    for (; lowCursor_ < geometry_.ClusterLimit(); ++lowCursor_) {
        auto e = Entry(lowCursor_);
        if (!e) {
            return std::nullopt;
        }
        if (*e == 0) {
            return lowCursor_;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> FatWriter::HighestFreeCluster() {
    // The mirror of LowestFreeCluster, walking down from highCursor_ and stopping at cluster 2.
    for (; highCursor_ >= 2; --highCursor_) {
        auto e = Entry(highCursor_);
        if (!e) {
            return std::nullopt;
        }
        if (*e == 0) {
            return highCursor_;
        }
    }
    return std::nullopt;
}

// Has no effect while the count is unknown; any known count marks FSInfo for rewriting.
void FatWriter::AdjustFreeCount(int64_t delta) {
    if (!freeCount_) {
        return;
    }
    int64_t count = static_cast<int64_t>(*freeCount_) + delta;
    if (count < 0 || count > geometry_.ClusterCount) {
        freeCount_.reset();  // no longer believable: better unknown than wrong
    } else {
        freeCount_ = static_cast<uint32_t>(count);
    }
    fsInfoDirty_ = true;
}

// Takes the highest free cluster, marks it end of chain, then links the old last cluster to it.
bool FatWriter::GrowRoot(uint32_t lastCluster) {
    auto cluster = HighestFreeCluster();
    if (!cluster || !SetEntry(*cluster, EndOfChainMark()) || !SetEntry(lastCluster, *cluster)) {
        return false;
    }
    AdjustFreeCount(-1);
    const int64_t first = geometry_.ClusterSector(*cluster);
    for (uint32_t i = 0; i < geometry_.SecPerClus(); ++i) {
        // The new cluster's sectors are zeroed in the directory cache, so Commit writes them as
        // directory sectors.
        dirs_[first + i].fill(0);
        dirtyDirs_.insert(first + i);
    }
    return true;
}

bool FatWriter::CreateRootFile(std::string_view name11, uint32_t size) {
    if (geometry_.IsFat12 || name11.size() != 11) {
        return false;
    }
    std::vector<int64_t> sectors = RootDirectorySectors();
    int64_t slotSector = -1;
    uint32_t slotOffset = 0;
    for (int64_t sector : sectors) {
        const uint8_t* s = DirSector(sector);
        if (!s) {
            return false;
        }
        bool end = false;
        for (uint32_t off = 0; off < kSectorSize && !end; off += 32) {
            const uint8_t* e = s + off;
            // The first free slot is kept, but the scan goes on up to the end marker so a
            // duplicate name is still found.
            if (IsFree(e) && slotSector < 0) {
                slotSector = sector;
                slotOffset = off;
            }
            end = e[0] == 0x00;
            if (IsLiveFile(e) && std::memcmp(e, name11.data(), 11) == 0) {
                return false;
            }
        }
        if (end) {
            break;
        }
    }
    if (slotSector < 0) {
        if (!geometry_.IsFat32 || sectors.empty()) {
            return false;  // a fixed root directory is full
        }
        // Recovers the root chain's last cluster from its last sector, using ClusterBaseSector and
        // SecPerClus().
        const auto lastCluster = static_cast<uint32_t>(
            (sectors.back() - geometry_.ClusterBaseSector) / geometry_.SecPerClus());
        if (!GrowRoot(lastCluster)) {
            return false;
        }
        std::vector<int64_t> grown = RootDirectorySectors();
        // A root that did not get longer means the link was not followed, so no slot is taken.
        if (grown.size() <= sectors.size()) {
            return false;
        }
        // The first sector of the new cluster starts right after the old sectors.
        slotSector = grown[sectors.size()];
        slotOffset = 0;
    }

    // The file's clusters, lowest free first, chained in order.
    const uint32_t clusterBytes = geometry_.ClusterBytes();
    // Rounds up, and a zero-byte file still gets one cluster; for example, 10000 bytes at 4096 per
    // cluster needs 3.
    const uint32_t needed = std::max<uint32_t>(1, (size + clusterBytes - 1) / clusterBytes);
    uint32_t first = 0;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < needed; ++i) {
        auto cluster = LowestFreeCluster();
        // Each new cluster ends the chain until the next one is linked to it through `previous`.
        if (!cluster || !SetEntry(*cluster, EndOfChainMark())) {
            return false;
        }
        if (previous != 0 && !SetEntry(previous, *cluster)) {
            return false;
        }
        if (first == 0) {
            first = *cluster;
        }
        previous = *cluster;
        AdjustFreeCount(-1);
        // Wraps to 2, the first data cluster, when the next index would pass ClusterLimit().
        nextFree_ = *cluster + 1 < geometry_.ClusterLimit() ? *cluster + 1 : 2;
        const int64_t base = geometry_.ClusterSector(*cluster);
        for (uint32_t k = 0; k < geometry_.SecPerClus(); ++k) {
            zeroSectors_.push_back(base + k);
        }
    }

    uint8_t* s = DirSector(slotSector);
    if (!s) {
        return false;
    }
    uint8_t* e = s + slotOffset;
    std::memset(e, 0, 32);
    std::memcpy(e, name11.data(), 11);
    e[11] = kAttrArchive;
    StampNow(e);
    // The high word of the first cluster exists only on FAT32 and stays 0 on FAT16.
    PutLe16(e + 20, geometry_.IsFat32 ? static_cast<uint16_t>(first >> 16) : 0);
    PutLe16(e + 26, static_cast<uint16_t>(first));
    PutLe32(e + 28, size);
    dirtyDirs_.insert(slotSector);
    return true;
}

bool FatWriter::WriteFsInfo(bool markUnknown, bool finish) {
    // Without FSInfo, as on FAT16, there are no counts to write.
    if (fsInfoSector_ < 0) {
        return true;  // nothing to keep true
    }
    // The next-free hint is written as unknown whenever the counts are marked unknown.
    PutLe32(fsInfo_.data() + 488, markUnknown || !freeCount_ ? kUnknown : *freeCount_);
    PutLe32(fsInfo_.data() + 492, markUnknown ? kUnknown : nextFree_);
    if (!Write(fsInfoSector_, fsInfo_.data(), finish)) {
        return false;
    }
    fsInfoDirty_ = false;
    return true;
}

bool FatWriter::Commit(bool markFreeCountUnknown) {
    // A free count that is about to become wrong is marked unknown before anything else is
    // written, so that a write failing half way never leaves it wrong.
    if (markFreeCountUnknown && !WriteFsInfo(true, false)) {
        return false;
    }
    // New data first, then the FAT that claims it, then the entries that name it.
    static const Sector kZero{};
    // Zeroed data goes first so that no FAT entry claims a cluster still holding old bytes.
    for (int64_t sector : zeroSectors_) {
        if (!Write(sector, kZero.data(), false)) {
            return false;
        }
    }
    zeroSectors_.clear();
    // Copied because WriteFatSector erases from dirtyFat_ while the loop runs.
    const std::set<int64_t> fats = dirtyFat_;
    for (int64_t index : fats) {
        if (!WriteFatSector(index, false)) {
            return false;
        }
    }
    // Copied for the same reason, since WriteDirSector erases from dirtyDirs_.
    const std::set<int64_t> dirs = dirtyDirs_;
    for (int64_t sector : dirs) {
        if (!WriteDirSector(sector, false)) {
            return false;
        }
    }
    // When the count was marked unknown at the start, FSInfo is not rewritten, so it stays
    // unknown.
    if (fsInfoDirty_ && !markFreeCountUnknown && !WriteFsInfo(false, false)) {
        return false;
    }
    return true;
}

}  // namespace tarvel::media
