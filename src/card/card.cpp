#include "card/card.h"

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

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

namespace {

// An exclusive advisory lock on the medium's descriptor for one check-and-write; a lock held
// by another program is waited for a little, never for long.
class MediumLock {
  public:
    explicit MediumLock(int fd) : fd_(fd) {
        if (fd_ < 0) {
            held_ = true;  // nothing to lock (a volume over a test's sector store)
            return;
        }
        for (int tries = 0; tries < 100; ++tries) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                held_ = true;  // a descriptor that takes no locks: go on as before
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~MediumLock() {
        if (locked_) {
            ::flock(fd_, LOCK_UN);
        }
    }
    MediumLock(const MediumLock&) = delete;
    MediumLock& operator=(const MediumLock&) = delete;
    bool Held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
    bool locked_ = false;
};

}  // namespace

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
        readOnlyReason_ = media::DeviceOpenFailureText(failure);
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
    onCard_.reset();
    if (!imageMode_ && InfoSectorUsable(state_.Info0Sector)) {
        ServiceSector current;
        if (volume_->ReadSector(state_.Info0Sector, current.data()) == 0) {
            onCard_ = current;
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
    writeProblem_.clear();
    if (imageMode_ || !volume_ || !InfoSectorUsable(state_.Info0Sector) ||
        !InfoSectorUsable(state_.Info1Sector)) {
        writeProblem_ = imageMode_ ? "a card image is never written"
                        : !volume_ ? "the card is not open"
                                   : "the card's service sector has no place to be written";
        return false;
    }
    auto failed = [this](const std::string& why) {
        writeProblem_ = why;
        return false;
    };
    if (const int rc = volume_->VerifyMedium(); rc != 0) {
        return failed(std::string("the medium is no longer the one opened (") + std::strerror(rc) +
                      ")");
    }
    if (!volume_->Writable()) {
        return failed("the card could only be opened for reading" +
                      (readOnlyReason_.empty() ? std::string() : ": " + readOnlyReason_));
    }
    MediumLock lock(volume_->Descriptor());
    if (!lock.Held()) {
        return failed("another program is writing the card");
    }
    ServiceSector current;
    if (const int rc = volume_->ReadSector(state_.Info0Sector, current.data()); rc != 0) {
        return failed(std::string("the service sector cannot be read: ") + std::strerror(rc));
    }
    if (!onCard_ || std::memcmp(current.data(), onCard_->data(), media::kSectorSize) != 0) {
        return failed(kChangedMeanwhileText);
    }
    // The mount check in the volume's first write takes the place of a dismount-and-retry.
    if (const int rc = volume_->WriteSector(state_.Info0Sector, buffer_.data()); rc != 0) {
        return failed(std::strerror(rc));
    }
    onCard_ = buffer_;
    int rc = volume_->WriteSector(state_.Info1Sector, buffer_.data());
    if (const int flushed = volume_->Flush(); rc == 0) {
        rc = flushed;
    }
    return rc == 0 || failed(std::strerror(rc));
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
    // mkfs.fat makes a "FAT32" of a few clusters on a medium too small for one, which no
    // reader accepts: formatting is offered only where a FAT32 volume fits.
    return !imageMode_ &&
           (MainButton() != MainCommand::Format || volumeLength_ >= kFat32MinimumVolumeBytes);
}

}  // namespace tarvel::card
