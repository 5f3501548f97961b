#include "card/card_state.h"

#include <cstdio>
#include <cstring>

#include "media/bytes.h"

namespace tarvel::card {
namespace {

constexpr uint32_t kMinAreaEntryBytes = 0x200000;
constexpr uint32_t kAreaEntryUnit = 0x100000;

bool EntryIs(const uint8_t* entry, const char* name11) {
    // The blank after the 8.3 name matches an attribute byte of exactly 0x20 (archive).
    char expected[12];
    std::memcpy(expected, name11, 11);
    expected[11] = ' ';
    return std::memcmp(entry, expected, 12) == 0;
}

// The volume sector where the entry's first cluster begins, or 0 (not found) when the
// cluster is no data cluster of this volume: a damaged entry must never send the service
// sector writes into the FAT or past the volume.
uint32_t EntryFirstSector(const media::VolumeGeometry& g, uint64_t volumeSectors,
                          const uint8_t* e) {
    uint32_t cluster = GetLe16(e + 26);
    if (g.IsFat32) {
        cluster += static_cast<uint32_t>(GetLe16(e + 20)) * 65536;
    }
    return DataClusterSector(g, volumeSectors, cluster);
}

bool AreaEntrySizeOk(uint32_t size) {
    return size >= kMinAreaEntryBytes && size % kAreaEntryUnit == 0;
}

}  // namespace

uint32_t DataClusterSector(const media::VolumeGeometry& g, uint64_t volumeSectors,
                           uint32_t cluster) {
    if (cluster < 2 || cluster >= g.ClusterLimit()) {
        return 0;
    }
    const int64_t sector = g.ClusterSector(cluster);
    if (sector < g.FirstDataSector ||
        sector + g.SecPerClus() > static_cast<int64_t>(volumeSectors) ||
        sector > static_cast<int64_t>(UINT32_MAX - 1)) {
        return 0;
    }
    return static_cast<uint32_t>(sector);
}

std::string AreaFileName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "hcpt%04d.hcf", index);
    return name;
}

bool SearchRootDirectory(media::FatVolume& fat, CardState& state) {
    state.Info0Sector = state.Info1Sector = state.AreaFirstSector = 0;
    const media::VolumeGeometry& g = fat.Geometry();
    const uint64_t volumeSectors = fat.Volume().SectorCount();
    std::vector<int64_t> sectors = fat.RootDirectorySectors();
    uint8_t buffer[media::kSectorSize];
    auto found = [&] {
        return state.Info0Sector != 0 && state.Info1Sector != 0 && state.AreaFirstSector != 0;
    };
    if (sectors.empty() ||
        fat.Volume().ReadSector(static_cast<uint64_t>(sectors[0]), buffer) != 0) {
        return false;
    }
    for (uint32_t off = 0; off < media::kSectorSize; off += 32) {
        const uint8_t* e = buffer + off;
        if (EntryIs(e, "HC00INFOHCF")) {
            state.Info0Sector = EntryFirstSector(g, volumeSectors, e);
        } else if (EntryIs(e, "HC01INFOHCF")) {
            state.Info1Sector = EntryFirstSector(g, volumeSectors, e);
        } else if (EntryIs(e, "HCPT0000HCF")) {
            state.AreaFirstSector = EntryFirstSector(g, volumeSectors, e);
            uint32_t size = GetLe32(e + 28);
            if (!AreaEntrySizeOk(size)) {
                return found();
            }
            state.DirAreaSectors = size / media::kSectorSize;
            // The run of area entries that follows, across sectors of the directory.
            size_t sectorIndex = 0;
            uint32_t at = off + 32;
            for (int index = 1;; ++index) {
                if (at == media::kSectorSize) {
                    if (++sectorIndex >= sectors.size() ||
                        fat.Volume().ReadSector(static_cast<uint64_t>(sectors[sectorIndex]),
                                                buffer) != 0) {
                        return found();
                    }
                    at = 0;
                }
                char name[32];
                std::snprintf(name, sizeof name, "HCPT%04dHCF", index);
                const uint8_t* next = buffer + at;
                if (!EntryIs(next, name)) {
                    return found();
                }
                uint32_t nextSize = GetLe32(next + 28);
                if (!AreaEntrySizeOk(nextSize)) {
                    return found();
                }
                state.DirAreaSectors += nextSize / media::kSectorSize;
                at += 32;
            }
        }
    }
    return found();
}

bool FindAreaFiles(CardFiles& files, CardState& state) {
    state.areaFiles.clear();
    state.StdFileSectors = state.LastFileSectors = state.AreaSectors = 0;
    state.MissingFile.clear();
    state.DamagedFile.clear();
    // Whether `name` is there; notes why not.
    auto present = [&](const std::string& name, uint64_t* length) {
        switch (files.Probe(name, length)) {
            case CardFileState::Found:
                return true;
            case CardFileState::Missing:
                state.MissingFile = name;
                return false;
            case CardFileState::Unreadable:
                state.DamagedFile = name;
                return false;
        }
        return false;
    };
    uint64_t infoLength = 0;
    if (!present("hc00info.hcf", &infoLength) || !present("hc01info.hcf", &infoLength)) {
        return false;
    }
    // Four digits name at most 10000 files; the area's sector numbers are 32-bit.
    for (int index = 0; index < 10000; ++index) {
        std::string name = AreaFileName(index);
        uint64_t found = 0;
        if (!present(name, &found)) {
            if (state.areaFiles.empty() || !state.DamagedFile.empty()) {
                // An area file that cannot be read leaves a ring the recorder would run
                // past: the card is damaged, not one of fewer files.
                return false;
            }
            state.MissingFile.clear();
            const uint64_t total = uint64_t{state.StdFileSectors} * (state.AreaFileCount() - 1) +
                                   state.LastFileSectors;
            if (total > UINT32_MAX) {
                return false;
            }
            state.AreaSectors = static_cast<uint32_t>(total);
            return true;
        }
        state.areaFiles.push_back({name, files.PathOf(name), found});
        if (found % media::kSectorSize != 0 || found / media::kSectorSize > UINT32_MAX) {
            return false;
        }
        state.LastFileSectors = static_cast<uint32_t>(found / media::kSectorSize);
        if (index == 0) {
            state.StdFileSectors = state.LastFileSectors;
        }
    }
    return false;
}

}  // namespace tarvel::card
