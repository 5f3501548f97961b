#pragma once
// "Format card": a FAT32 format of a card that is neither marked out nor freshly formatted,
// after the question. The format works on the medium the card window opened and showed,
// never on whatever its path names by then: it holds a descriptor of that medium from the
// question to its end, checks right before and after that the medium is still the one
// shown, and hands mkfs.fat that descriptor (/proc/self/fd/3), without a shell. Where the
// process may not write the card itself, UDisks2 formats it (Block.Format, authorised by
// polkit) after the same check.

#include <cstdint>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/outcome.h"
#include "card/card.h"
#include "media/medium_identity.h"

namespace tarvel::card {

inline constexpr char kFormatFailedText[] = "The card could not be formatted.";

std::string FormatCardQuestion(const Card& card);

// What a format needs of the opened card, taken on the interface thread before the question
// (no I/O): a descriptor of its own of the medium, and where the volume lies in it.
class FormatTarget {
  public:
    FormatTarget() = default;
    ~FormatTarget();
    FormatTarget(FormatTarget&& other) noexcept;
    FormatTarget& operator=(FormatTarget&& other) noexcept;
    FormatTarget(const FormatTarget&) = delete;
    FormatTarget& operator=(const FormatTarget&) = delete;

    // The card's medium, or an invalid target (*error says why) for a card image directory
    // or a card whose volume is not open.
    static FormatTarget Of(const Card& card, std::string* error);

    bool Valid() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }
    const media::MediumIdentity& Identity() const { return identity_; }
    uint64_t DataOffset() const { return dataOffset_; }
    uint64_t VolumeLength() const { return volumeLength_; }

  private:
    std::string path_;
    int fd_ = -1;
    media::MediumIdentity identity_;
    uint64_t dataOffset_ = 0;
    uint64_t volumeLength_ = 0;
};

// The programs a format may use; empty `mkfs` when mkfs.fat is not installed.
struct FormatTools {
    std::string mkfs;
    bool askUDisks2 = true;  // a block device the process may not write goes to UDisks2
};

// The mkfs.fat argument list for a volume at `dataOffset` of `volumeLength` bytes in the
// file or device that the child process holds as descriptor 3.
std::vector<std::string> MkfsArguments(bool blockDevice, uint64_t dataOffset,
                                       uint64_t volumeLength);

// The whole format once the user said Yes: the medium is checked against the one shown,
// its mounts are taken down, mkfs.fat runs on the held descriptor (or UDisks2 formats the
// device), the medium is checked again and the volume read back, which must be a fresh
// FAT32 volume. A stop request is honoured before the format starts; a running format is
// waited for. Failures carry kFormatFailedText and the reason on a second line.
base::Outcome FormatMedium(const FormatTarget& target, const FormatTools& tools,
                           base::JobControl* control = nullptr);

}  // namespace tarvel::card
