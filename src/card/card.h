#pragma once
// One opened medium: a real card (block device or image file) or a card image directory.
// It owns the open volume, the geometry, the card state and the service sector buffer,
// and is what the card window and tarvel-cli both work on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/card_files.h"
#include "card/card_state.h"
#include "card/service_sector.h"
#include "media/fat_volume.h"
#include "media/raw_volume.h"

namespace tarvel::card {

enum class DialogKind { Information, Warning, Error, Plain };

struct Message {
    DialogKind kind;
    std::string text;
};

inline constexpr char kCannotOpenMediaText[] = "Невозможно открыть сменный носитель";
// Why a write of the service sector was refused when the card changed under the window.
inline constexpr char kChangedMeanwhileText[] =
    "the card's service sector was changed by another program since it was read; nothing "
    "was written (open the card again to see what it holds now)";

// The smallest FAT32 volume: 65,525 clusters of one sector, two FATs of 512 sectors and the
// 32 reserved sectors mkfs.fat puts before them.
inline constexpr uint64_t kFat32MinimumVolumeBytes = (65525ull + 2 * 512 + 32) * 512;

// What the main command button means for the card's state.
enum class MainCommand { MarkOut, Clear, Format };

class Card {
  public:
    // `mediaPath` is a block device or image file, or a card image directory when
    // `imageMode` is set.
    Card(std::string mediaPath, bool imageMode);
    ~Card();

    // Re-reads everything about the medium. Returns false when a real card's volume cannot
    // be opened, or when the path now names another medium than the one this card first
    // opened (a file put in its place, another card in the reader); *message then holds the
    // error to show.
    bool OpenCardVolume(Message* message = nullptr);
    void CloseCardVolume();
    // Writes the buffer to both info sectors. Refused (false) in image mode, without an
    // open volume, when an info sector is unknown, or when the medium is no longer the one
    // that was opened (deleted, cut, replaced, gone): nothing is written then. Refused as
    // well when the card's service sector is no longer the one this card last read or wrote
    // (another program, or another window of this one, wrote it meanwhile): writing over it
    // would undo that write without a word. The check and the write hold an advisory lock
    // on the medium, so that two programs never interleave them.
    bool WriteServiceSector();
    // Why the last WriteServiceSector failed, in words for people; empty after a success.
    const std::string& WriteProblem() const { return writeProblem_; }

    bool ImageMode() const { return imageMode_; }
    const std::string& MediaPath() const { return mediaPath_; }
    // The path shown where texts show the drive.
    const std::string& DriveText() const { return mediaPath_; }
    bool VolumeOpen() const { return volume_ != nullptr; }
    // The medium this card first opened (real cards only), which every later opening and
    // every write must find again.
    const std::optional<media::MediumIdentity>& OpenedMedium() const { return medium_; }

    const CardState& State() const { return state_; }
    const media::VolumeGeometry& Geometry() const { return geometry_; }
    uint64_t VolumeLength() const { return volumeLength_; }
    uint32_t PartitionStart() const { return partitionStart_; }
    int64_t TotalSectors() const { return totalSectors_; }

    ServiceSector& Buffer() { return buffer_; }
    const ServiceSector& Buffer() const { return buffer_; }
    RingValues Ring() const { return ring_; }

    MainCommand MainButton() const;
    bool MainButtonEnabled() const;
    bool SettingsEnabled() const { return state_.MarkedOut && !imageMode_; }
    bool RecordsEnabled() const { return state_.MarkedOut; }

    // The card's files, for readers of the recording area (each opens its own handle).
    CardFiles& Files() { return *files_; }
    // The open volume and its FAT access (real cards only; nullptr otherwise).
    media::RawVolume* Volume() { return volume_.get(); }
    const media::RawVolume* Volume() const { return volume_.get(); }
    media::FatVolume* Fat() { return fat_.get(); }

  private:
    bool ReadVolumeLayout();
    bool InfoSectorUsable(uint32_t sector) const;

    std::string mediaPath_;
    bool imageMode_;
    std::optional<media::MediumIdentity> medium_;
    std::unique_ptr<media::RawVolume> volume_;
    std::unique_ptr<media::FatVolume> fat_;
    std::unique_ptr<CardFiles> files_;
    media::VolumeGeometry geometry_;
    uint64_t volumeLength_ = 0;
    uint32_t partitionStart_ = 0;
    int64_t totalSectors_ = 0;
    CardState state_;
    ServiceSector buffer_;
    // The service sector as the card held it when last read or written here.
    std::optional<ServiceSector> onCard_;
    std::string writeProblem_;
    std::string readOnlyReason_;  // why the medium could not be opened for writing
    RingValues ring_;
};

// Tests only: how a real card's volume is opened (nullptr restores RawVolume::Open), so that
// a failing device can stand behind a card.
namespace card_testing {
using VolumeOpener = std::unique_ptr<media::RawVolume> (*)(const std::string& path, bool writable,
                                                           media::RawVolume::OpenError* error,
                                                           media::DeviceOpenFailure* failure);
void SetVolumeOpener(VolumeOpener opener);
}  // namespace card_testing

}  // namespace tarvel::card
