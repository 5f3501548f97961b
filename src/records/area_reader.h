#pragma once
// Read access to the recording area: the area files taken in order, addressed by area
// sector. Every reader of the area (list loader, conversion, preview, service views) owns
// one AreaReader, with its own open file and position, so readers on different threads
// never share a handle.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "card/card_files.h"
#include "card/service_sector.h"

namespace tarvel::records {

// Where the area lies: the area files in order and their sizes in sectors.
struct AreaLayout {
    std::vector<std::string> fileNames;  // "hcpt0000.hcf", ...
    uint32_t StdFileSectors = 0;
    uint32_t LastFileSectors = 0;
    uint32_t AreaSectors = 0;

    int32_t AreaFileCount() const { return static_cast<int32_t>(fileNames.size()); }
    static AreaLayout FromState(const card::CardState& state);
};

class AreaReader {
  public:
    // Reads through `files`, which must outlive the reader; only its OpenFile is used, which
    // gives every opened file a handle of its own.
    AreaReader(card::CardFiles& files, AreaLayout layout);
    // A reader with card files of its own (a new view of the card's volume or image
    // directory), independent of the card object once made; for worker threads.
    static std::unique_ptr<AreaReader> ForCard(const card::Card& card);
    // A reader that owns `files` (an area that is no card's marking, such as a rescued ring).
    static std::unique_ptr<AreaReader> Owning(std::unique_ptr<card::CardFiles> files,
                                              AreaLayout layout);

    // Makes area file `index` the open file; keeps it open when it already is.
    bool OpenAreaFile(int32_t index);
    // Reads the service sector of ring slot `slot` (its sector 255). False when the read
    // failed or the sector carries an `ss_version` above 203; *isServiceSector tells whether
    // the sector begins with the signature.
    bool ReadSlotServiceSector(int64_t slot, card::ServiceSector& buffer, bool* isServiceSector);
    // Reads area sector `sector` (512 bytes). False when its file cannot be opened, the sector
    // lies beyond the file, or the read comes up short.
    bool ReadAreaSector(int64_t sector, uint8_t* buffer);

    // Sequential readers (the conversion) read ahead in large blocks, since they go through
    // the area a sector at a time; the walks that probe single sectors read just those.
    // Takes effect with the next file opened.
    void SetReadAhead(bool on) { readAhead_ = on; }

    bool AreaFileOpen() const { return file_ != nullptr; }
    int32_t AreaFileIndex() const { return fileIndex_; }
    int32_t AreaFileSectors() const { return fileSectors_; }
    const AreaLayout& Layout() const { return layout_; }

    // Sectors read and files opened so far, for benchmarks.
    uint64_t SectorsRead() const { return sectorsRead_; }
    uint64_t FilesOpened() const { return filesOpened_; }

  private:
    std::unique_ptr<card::CardFiles> ownedFiles_;
    card::CardFiles* files_;
    AreaLayout layout_;
    std::unique_ptr<card::CardFileReader> file_;
    int32_t fileIndex_ = -1;
    int32_t fileSectors_ = 0;
    uint64_t sectorsRead_ = 0;
    uint64_t filesOpened_ = 0;
    bool readAhead_ = false;
};

}  // namespace tarvel::records
