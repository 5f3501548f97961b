#include "records/area_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvel::records {
namespace {

// Reads ahead in large aligned blocks, for a reader that goes through a file a sector at a
// time: a system call per sector would cost more than the data.
class ReadAheadReader final : public card::CardFileReader {
  public:
    explicit ReadAheadReader(std::unique_ptr<card::CardFileReader> inner)
        : inner_(std::move(inner)) {}
    uint64_t Size() const override { return inner_->Size(); }
    int Read(uint64_t offset, void* buffer, size_t length) override {
        const uint64_t size = inner_->Size();
        if (offset > size || length > size - offset) {
            return EINVAL;
        }
        if (length > kBlock) {
            return inner_->Read(offset, buffer, length);
        }
        auto* out = static_cast<uint8_t*>(buffer);
        while (length > 0) {
            const uint64_t block = offset / kBlock * kBlock;
            if (block != blockStart_ || block_.empty()) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - block));
                block_.resize(n);
                if (int rc = inner_->Read(block, block_.data(), n)) {
                    block_.clear();
                    return rc;
                }
                blockStart_ = block;
            }
            const size_t at = static_cast<size_t>(offset - block);
            const size_t n = std::min(length, block_.size() - at);
            std::memcpy(out, block_.data() + at, n);
            out += n;
            offset += n;
            length -= n;
        }
        return 0;
    }

  private:
    static constexpr uint64_t kBlock = 1024 * 1024;
    std::unique_ptr<card::CardFileReader> inner_;
    std::vector<uint8_t> block_;
    uint64_t blockStart_ = 0;
};

}  // namespace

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
    return Owning(std::move(files), AreaLayout::FromState(card.State()));
}

std::unique_ptr<AreaReader> AreaReader::Owning(std::unique_ptr<card::CardFiles> files,
                                               AreaLayout layout) {
    auto reader = std::make_unique<AreaReader>(*files, std::move(layout));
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
    if (readAhead_) {
        file_ = std::make_unique<ReadAheadReader>(std::move(file_));
    }
    ++filesOpened_;
    fileIndex_ = index;
    // The file as it is now: a file cut short since the card was read must not be read
    // past its end.
    fileSectors_ = static_cast<int32_t>(
        std::min<uint64_t>(file_->Size() / 512, static_cast<uint64_t>(INT32_MAX)));
    return true;
}

bool AreaReader::ReadAreaSector(int64_t sector, uint8_t* buffer) {
    // 64-bit: an area of 2^31 sectors (1 TiB) or more is a real card.
    if (layout_.StdFileSectors == 0 || sector < 0) {
        return false;
    }
    const int64_t fileIndex = sector / layout_.StdFileSectors;
    const int64_t inFile = sector % layout_.StdFileSectors;
    if (fileIndex > INT32_MAX || !OpenAreaFile(static_cast<int32_t>(fileIndex))) {
        return false;
    }
    if (inFile >= fileSectors_) {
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

bool AreaReader::ReadSlotServiceSector(int64_t slot, card::ServiceSector& buffer,
                                       bool* isServiceSector) {
    *isServiceSector = false;
    const int64_t sector = slot * card::kSlotSectors + (card::kSlotSectors - 1);
    if (!ReadAreaSector(sector, buffer.data())) {
        return false;
    }
    *isServiceSector = buffer.HasSignature();
    return !(*isServiceSector && buffer.ss_version() > card::kHighestKnownVersion);
}

}  // namespace tarvel::records
