#pragma once
// Which medium an open descriptor holds: the file (device and inode numbers) or the block
// device and the medium in it (device number, size, the kernel's disk sequence number,
// which changes with every new medium in a reader, and the serial the system gives).
// Taken when a card is opened and compared again right before every write, so that a
// write goes to the medium that was opened, or is refused.

#include <cstdint>
#include <string>

namespace tarvel::media {

struct MediumIdentity {
    bool blockDevice = false;
    uint64_t device = 0;  // st_dev of the file, or of the device node
    uint64_t inode = 0;   // st_ino
    uint64_t rdev = 0;    // a block device's number (st_rdev)
    uint64_t size = 0;    // bytes: the file's size, or the device's
    uint64_t links = 0;   // the file's names on the disk (0: deleted)
    // The block device's disk sequence number (BLKGETDISKSEQ); 0 where the kernel has none.
    uint64_t diskSequence = 0;
    // Serial number, CID or WWN of the disk from sysfs; empty where the system gives none.
    std::string serial;
};

// The identity of the regular file or block device behind `fd`. `withSerial` also reads the
// disk's serial from sysfs (a few small reads). Returns 0 or an errno value.
int IdentifyMedium(int fd, bool withSerial, MediumIdentity* identity);

// How the medium behind a descriptor differs from the one that was opened.
enum class MediumChange {
    None,
    Deleted,   // the image file has no name on the disk any more
    Resized,   // the image file or the device has another size
    Replaced,  // another file, or another medium in the device
    Gone,      // the device has no medium, or its descriptor answers nothing
};

// Compares what `fd` holds now with `opened`; `withSerial` as in IdentifyMedium.
MediumChange CheckMedium(int fd, const MediumIdentity& opened, bool withSerial);

// Whether `now` names the same medium as `opened`: the same file, or the same block device
// with the same medium in it (size, disk sequence and serial where known).
bool SameMedium(const MediumIdentity& opened, const MediumIdentity& now);

// The errno a refused write reports for a change (ESTALE, or ENODEV for a gone device).
int MediumChangeErrno(MediumChange change);
// "the image file was deleted" and the like.
const char* MediumChangeText(MediumChange change);

// The serial, CID or WWN sysfs gives for the disk of block device `rdev` (its own disk for
// a partition); empty when there is none.
std::string DiskSerialOf(uint64_t rdev);

}  // namespace tarvel::media
