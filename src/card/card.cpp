#include "card/card.h"

#include <atomic>
#include <cstring>

namespace tarvel::card {
namespace {

std::unique_ptr<media::RawVolume> OpenRawVolume(const std::string& path, bool writable,
                                                media::RawVolume::OpenError* error,
                                                media::DeviceOpenFailure* failure) {
    return media::RawVolume::Open(path, writable, error, nullptr, failure);
}

std::atomic<card_testing::VolumeOpener> gVolumeOpener{&OpenRawVolume};

}  // namespace

namespace card_testing {
void SetVolumeOpener(VolumeOpener opener) {
    gVolumeOpener = opener ? opener : &OpenRawVolume;
}
}  // namespace card_testing

Card::Card(std::string mediaPath, bool imageMode)
    : mediaPath_(std::move(mediaPath)), imageMode_(imageMode) {
    InitServiceSector(buffer_, 0, 0, 0, 0);
}

Card::~Card() = default;

void Card::CloseCardVolume() {
    fat_.reset();
    volume_.reset();
}

bool Card::ReadVolumeLayout() {
    fat_ = media::FatVolume::Attach(*volume_);
    if (!fat_) {
        return false;
    }
    geometry_ = fat_->Geometry();
    totalSectors_ = geometry_.TotalSectors;
    uint8_t sector[media::kSectorSize];
    if (!geometry_.IsFat32 ||
        volume_->ReadSector(static_cast<uint64_t>(geometry_.Fat1Sector), sector) != 0) {
        return false;
    }
    state_.VolumeEmpty = media::FatSectorShowsEmptyVolume(media::FatType::Fat32, sector);
    return SearchRootDirectory(*fat_, state_);
}

bool Card::OpenCardVolume(Message* message) {
    volumeLength_ = 0;
    CloseCardVolume();
    geometry_ = media::VolumeGeometry{};
    state_ = CardState{};
    if (imageMode_) {
        partitionStart_ = 0;
        state_.Info0Sector = state_.Info1Sector = state_.AreaFirstSector = kUnset;
        files_ = MakeImageDirFiles(mediaPath_);
    } else {
        media::RawVolume::OpenError error;
        media::DeviceOpenFailure failure;
        volume_ = gVolumeOpener.load()(mediaPath_, true, &error, &failure);
        if (!volume_ && error == media::RawVolume::OpenError::CannotOpen &&
            failure.refusal != media::DeviceRefusal::Polkit) {
            // Still show what a write-protected card holds; writes will be refused. Not after
            // polkit said no: asking again would only show the password prompt twice.
            volume_ = gVolumeOpener.load()(mediaPath_, false, &error, &failure);
        }
        if (volume_ && volume_->Identity()) {
            // The card window shows one medium from its opening to its end: a path that now
            // names another file or holds another card is not read as if it were the same.
            if (!medium_) {
                medium_ = *volume_->Identity();
            } else if (!media::SameMedium(*medium_, *volume_->Identity())) {
                volume_.reset();
            }
        }
        if (!volume_) {
            if (message) {
                *message = {DialogKind::Error, kCannotOpenMediaText};
            }
            return false;
        }
        volumeLength_ = volume_->VolumeLength();
        partitionStart_ = volume_->PartitionStart();
        files_ = MakeVolumeFiles(mediaPath_);
        ReadVolumeLayout();
    }
    if (!state_.VolumeEmpty) {
        state_.MarkedOut = FindAreaFiles(*files_, state_);
    }
    if (!state_.MarkedOut) {
        state_.areaFiles.clear();
        state_.StdFileSectors = state_.LastFileSectors = state_.AreaSectors = 0;
    }
    if (imageMode_ && state_.MarkedOut) {
        totalSectors_ = state_.AreaSectors;
    }
    InitServiceSector(buffer_, state_.AreaSectors, state_.StdFileSectors, state_.LastFileSectors,
                      state_.AreaFileCount());
    if (state_.MarkedOut) {
        if (imageMode_) {
            if (auto reader = files_->OpenFile("hc00info.hcf")) {
                reader->Read(0, buffer_.data(), std::min<uint64_t>(reader->Size(), 512));
            }
        } else if (InfoSectorUsable(state_.Info0Sector)) {
            volume_->ReadSector(state_.Info0Sector, buffer_.data());
        }
    }
    ring_ = DeriveRingValues(buffer_);
    return true;
}

bool Card::InfoSectorUsable(uint32_t sector) const {
    // Only a sector of the data region is ever written: the boot sector, the FATs and the
    // fixed root directory lie before it, whatever a damaged directory entry says.
    return volume_ && sector != 0 && sector != kUnset &&
           static_cast<int64_t>(sector) >= geometry_.FirstDataSector &&
           sector < volume_->SectorCount();
}

bool Card::WriteServiceSector() {
    if (imageMode_ || !volume_ || !InfoSectorUsable(state_.Info0Sector) ||
        !InfoSectorUsable(state_.Info1Sector)) {
        return false;
    }
    if (volume_->VerifyMedium() != 0) {
        return false;
    }
    // The mount check in the volume's first write takes the place of a dismount-and-retry.
    if (volume_->WriteSector(state_.Info0Sector, buffer_.data()) != 0) {
        return false;
    }
    bool ok = volume_->WriteSector(state_.Info1Sector, buffer_.data()) == 0;
    return volume_->Flush() == 0 && ok;
}

MainCommand Card::MainButton() const {
    // A card image is never written: its button reads "Clear card" and stays disabled,
    // whatever the folder holds.
    if (state_.MarkedOut || imageMode_) {
        return MainCommand::Clear;
    }
    return state_.VolumeEmpty ? MainCommand::MarkOut : MainCommand::Format;
}

bool Card::MainButtonEnabled() const {
    return !imageMode_;
}

}  // namespace tarvel::card
