#include "records/area_reader.h"

#include <algorithm>

#include <cstring>

namespace tarvel::records {

AreaLayout AreaLayout::FromState(const card::CardState& state) {
    AreaLayout layout;
    for (const auto& file : state.areaFiles) {
        layout.fileNames.push_back(file.name);
    }
    layout.StdFileSectors = state.StdFileSectors;
    layout.LastFileSectors = state.LastFileSectors;
    layout.AreaSectors = state.AreaSectors;
    return layout;
}

AreaReader::AreaReader(card::CardFiles& files, AreaLayout layout)
    : files_(&files), layout_(std::move(layout)) {}

std::unique_ptr<AreaReader> AreaReader::ForCard(const card::Card& card) {
    std::unique_ptr<card::CardFiles> files = card.ImageMode()
                                                 ? card::MakeImageDirFiles(card.MediaPath())
                                                 : card::MakeVolumeFiles(card.MediaPath());
    auto reader = std::make_unique<AreaReader>(*files, AreaLayout::FromState(card.State()));
    reader->ownedFiles_ = std::move(files);
    return reader;
}

bool AreaReader::OpenAreaFile(int32_t index) {
    if (file_) {
        if (index == fileIndex_) {
            return true;
        }
        file_.reset();
        fileIndex_ = -1;
    }
    if (index < 0 || index >= layout_.AreaFileCount()) {
        return false;
    }
    file_ = files_->OpenFile(layout_.fileNames[static_cast<size_t>(index)]);
    if (!file_) {
        return false;
    }
    ++filesOpened_;
    fileIndex_ = index;
    // The file as it is now: a file cut short since the card was read must not be read
    // past its end.
    fileSectors_ = static_cast<int32_t>(
        std::min<uint64_t>(file_->Size() / 512, static_cast<uint64_t>(INT32_MAX)));
    return true;
}

bool AreaReader::ReadAreaSector(uint32_t sector, uint8_t* buffer) {
    // Unsigned: an area of 2^31 sectors or more must not turn into negative sector numbers.
    if (layout_.StdFileSectors == 0) {
        return false;
    }
    const uint32_t fileIndex = sector / layout_.StdFileSectors;
    const uint32_t inFile = sector % layout_.StdFileSectors;
    if (fileIndex > INT32_MAX || !OpenAreaFile(static_cast<int32_t>(fileIndex))) {
        return false;
    }
    if (inFile >= static_cast<uint32_t>(fileSectors_)) {
        return false;
    }
    ++sectorsRead_;
    // A failed read leaves the caller's buffer as it was (the service views print it).
    uint8_t sectorBytes[512];
    if (file_->Read(static_cast<uint64_t>(inFile) * 512, sectorBytes, sizeof sectorBytes) != 0) {
        return false;
    }
    std::memcpy(buffer, sectorBytes, sizeof sectorBytes);
    return true;
}

bool AreaReader::ReadSlotServiceSector(uint32_t slot, card::ServiceSector& buffer,
                                       bool* isServiceSector) {
    *isServiceSector = false;
    const uint32_t sector = slot * card::kSlotSectors + (card::kSlotSectors - 1);
    if (!ReadAreaSector(sector, buffer.data())) {
        return false;
    }
    *isServiceSector = buffer.HasSignature();
    return !(*isServiceSector && buffer.ss_version() > card::kHighestKnownVersion);
}

}  // namespace tarvel::records
