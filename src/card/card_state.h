#pragma once
// Where the card's files are and what state the card is in.

#include <cstdint>
#include <string>
#include <vector>

#include "card/card_files.h"
#include "media/fat_volume.h"

namespace tarvel::card {

struct AreaFile {
    std::string name;  // "hcpt0000.hcf"
    std::string path;  // as shown to the user
    uint64_t size = 0;
};

struct CardState {
    bool VolumeEmpty = false;
    bool MarkedOut = false;
    // Volume sectors of the files' first sectors, 0 when not found (0xFFFFFFFF in image mode).
    uint32_t Info0Sector = 0;
    uint32_t Info1Sector = 0;
    uint32_t AreaFirstSector = 0;
    // Sum of the area files' sizes in sectors, from their directory entries.
    uint32_t DirAreaSectors = 0;
    // Every area file that marking can create, in order.
    std::vector<AreaFile> areaFiles;
    uint32_t StdFileSectors = 0;
    uint32_t LastFileSectors = 0;
    uint32_t AreaSectors = 0;
    // The first of the card's files that is not there, when that kept the card from being
    // marked out; the first that is there but cannot be read (the card is damaged).
    std::string MissingFile;
    std::string DamagedFile;

    uint32_t AreaFileCount() const { return static_cast<uint32_t>(areaFiles.size()); }
};

// The first volume sector of data cluster `cluster`, or 0 when the cluster number lies
// outside 2 .. cluster count + 1 or its sectors outside the volume's `volumeSectors`.
uint32_t DataClusterSector(const media::VolumeGeometry& g, uint64_t volumeSectors,
                           uint32_t cluster);

// "hcpt0010.hcf" for 10.
std::string AreaFileName(int index);

// The directory search of a real card: the info files and the run of area file entries
// in the root directory, which starts in its first sector and is followed through the
// root directory's cluster chain. Returns whether all three first sectors were found;
// what was found before the search ended stays set either way.
bool SearchRootDirectory(media::FatVolume& fat, CardState& state);

// Fills the area file table and its totals from the card's files; decides MarkedOut. A file
// that is there but cannot be read is named in DamagedFile (the card is not marked out then),
// a missing one in MissingFile.
bool FindAreaFiles(CardFiles& files, CardState& state);

}  // namespace tarvel::card
