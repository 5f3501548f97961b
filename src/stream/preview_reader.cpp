#include "stream/preview_reader.h"

#include <cstring>

#include "media/bytes.h"

namespace tarvel::stream {

namespace {

constexpr int32_t kSlotSectors = 256;
constexpr uint32_t kConfigOffset = 128;
constexpr uint32_t kSectorBytes = 512;

// A configuration box inside the 512 bytes of a service sector, from `offset` on: its
// rounded length, or 0 when it is no box or runs past the sector.
uint32_t ConfigBoxLength(const uint8_t* sector, uint32_t offset) {
    if (offset + static_cast<uint32_t>(kMinBoxSize) > kSectorBytes) {
        return 0;
    }
    const uint8_t* box = sector + offset;
    const uint32_t size = GetBe32(box);
    if (std::memcmp(box + 4, "qbox", 4) != 0 || !ValidBoxSize(size)) {
        return 0;
    }
    const uint32_t rounded = RoundedBoxSize(size);
    return rounded <= kSectorBytes - offset ? rounded : 0;
}

}  // namespace

PreviewReader::PreviewReader(std::unique_ptr<records::AreaReader> area, uint32_t ringSlots)
    : area_(std::move(area)),
      ringSlots_(ringSlots),
      reader_(*area_, StreamReaderHooks{[this](int32_t code) {
                                            if (code == kErrAreaFileNotOpened) {
                                                areaFileFailed_ = true;
                                            }
                                        },
                                        {},
                                        [this] { KeepKeyFrame(); }}) {}

void PreviewReader::KeepKeyFrame() {
    if (!reader_.BoxHeader().IsKeyFrame()) {
        return;
    }
    const auto length = static_cast<size_t>(reader_.BoxLength());
    pending_.assign(reader_.Box(), reader_.Box() + length);
    pendingShown_ = false;
}

void PreviewReader::Show(const records::TRecord& record) {
    record_ = record;
    slots_ = records::RecordSlotCount(record);
    reader_.Reset(0);
    pending_.clear();
    pendingShown_ = false;
    lastSlot_ = -1;
    lastSixteenth_ = -1;
    configLoaded_ = false;
    configFailure_ = Decoded{};
    serviceSector_ = card::ServiceSector{};
    decoder_.Free();
}

bool PreviewReader::Search(int32_t sector) {
    searchStart_ = sector;
    reader_.Reset(sector);
    if (!reader_.SeekSector(0)) {
        return false;
    }
    const KeyFrameSearch search{[this] {
                                    int32_t moved = reader_.CursorSector() - searchStart_;
                                    if (moved < 0) {
                                        moved += reader_.AreaSectors();
                                    }
                                    return moved >= kSlotSectors;
                                },
                                true};
    return reader_.FindKeyFrameBox(search);
}

PreviewReader::Seek PreviewReader::ShowPosition(int32_t position) {
    areaFileFailed_ = false;
    const auto n = static_cast<int32_t>(ringSlots_);
    if (n <= 0 || reader_.AreaSectors() <= 0) {
        return Seek::NotFound;
    }
    int32_t slot = record_.bss_index + position;
    if (slot >= n) {
        slot -= n;
    }
    int32_t sixteenth = 0;
    if (slot == lastSlot_ && sixteenth == lastSixteenth_) {
        return Seek::Same;
    }
    lastSlot_ = slot;
    lastSixteenth_ = sixteenth;
    bool found = Search(slot * kSlotSectors + sixteenth * 16);
    for (int searches = 1; !found; ++searches) {
        if (areaFileFailed_ || searches >= kMaxPositionSearches) {
            return Seek::NotFound;
        }
        if (--sixteenth < 0) {
            sixteenth = 15;
            slot = slot == 0 ? n - 1 : slot - 1;
        }
        lastSlot_ = slot;
        lastSixteenth_ = sixteenth;
        int32_t within = slot - record_.bss_index;
        if (within < 0) {
            within += n;
        }
        if (within > slots_ - 1) {
            return Seek::NotFound;
        }
        found = Search(slot * kSlotSectors + sixteenth * 16);
    }
    reader_.SetBoxCounter(1);
    if (!reader_.StepBackBox()) {
        reader_.SetBoxCounter(0);
    }
    LoadConfiguration();
    reader_.ReadNextBox();
    reader_.StepBackBox();
    return Seek::Found;
}

void PreviewReader::LoadConfiguration() {
    uint8_t sector[kSectorBytes];
    const auto serviceSector = static_cast<uint32_t>(reader_.CursorSector()) | 0xFFu;
    if (!reader_.Area().ReadAreaSector(serviceSector, sector)) {
        return;
    }
    std::memcpy(serviceSector_.bytes.data(), sector, kSectorBytes);
    const uint32_t first = ConfigBoxLength(sector, kConfigOffset);
    if (configLoaded_ || first == 0 || !QBoxHeader::Parse(sector + kConfigOffset).IsConfig()) {
        return;
    }
    const uint32_t second = ConfigBoxLength(sector, kConfigOffset + first);
    if (second == 0) {
        return;
    }
    configLoaded_ = true;
    for (uint32_t offset : {kConfigOffset, kConfigOffset + first}) {
        const uint32_t length = offset == kConfigOffset ? first : second;
        const KeyFrameDecoder::Result r = decoder_.Decode(sector + offset, length);
        if (r == KeyFrameDecoder::Result::NoDecoder) {
            configFailure_ = {Decoded::Kind::Fatal, {}, kDecoderNotFoundText};
        } else if (r == KeyFrameDecoder::Result::NoContext) {
            configFailure_ = {Decoded::Kind::Fatal, {}, kContextNotAllocatedText};
        }
    }
}

PreviewReader::Decoded PreviewReader::DecodePending() {
    Decoded d;
    if (pending_.empty() || pendingShown_) {
        return d;
    }
    pendingShown_ = true;
    switch (decoder_.Decode(pending_.data(), static_cast<uint32_t>(pending_.size()))) {
        case KeyFrameDecoder::Result::NoDecoder:
            return {Decoded::Kind::Fatal, {}, kDecoderNotFoundText};
        case KeyFrameDecoder::Result::NoContext:
            return {Decoded::Kind::Fatal, {}, kContextNotAllocatedText};
        case KeyFrameDecoder::Result::Picture:
            break;
        default:
            d.kind = Decoded::Kind::Blank;
            d.picture = BlankPicture();
            return d;
    }
    std::optional<PreviewPicture> picture = ConvertFrame(decoder_.Frame());
    if (!picture) {
        d.kind = Decoded::Kind::Hidden;
        return d;
    }
    d.kind = Decoded::Kind::Picture;
    d.picture = std::move(*picture);
    return d;
}

std::optional<PreviewPicture> FirstKeyFramePicture(PreviewReader& reader,
                                                   const records::TRecord& record) {
    reader.Show(record);
    if (reader.ShowPosition(0) != PreviewReader::Seek::Found) {
        return std::nullopt;
    }
    PreviewReader::Decoded d = reader.DecodePending();
    if (d.kind != PreviewReader::Decoded::Kind::Picture) {
        return std::nullopt;
    }
    return std::move(d.picture);
}

}  // namespace tarvel::stream
