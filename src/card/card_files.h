#pragma once
// The card's files (hc00info.hcf, hc01info.hcf, hcpt0000.hcf ...) as the rest of the
// program sees them: in the root directory of a real card, read through our own FAT
// access, or as plain files in a card image directory. A worker thread owns a CardFiles
// of its own (see MakeVolumeFiles).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::card {

class CardFileReader {
  public:
    virtual ~CardFileReader() = default;
    virtual uint64_t Size() const = 0;
    // 0 or an errno value; EINVAL past the end of the file.
    virtual int Read(uint64_t offset, void* buffer, size_t length) = 0;
};

enum class CardFileState {
    Found,
    Missing,     // no such file
    Unreadable,  // there, but it cannot be opened and read (a FIFO, no permission)
};

class CardFiles {
  public:
    virtual ~CardFiles() = default;
    // Whether the root file `name` is there and can be read, with its length when it can.
    virtual CardFileState Probe(const std::string& name, uint64_t* length) {
        auto found = FileLength(name);
        if (found) {
            *length = *found;
        }
        return found ? CardFileState::Found : CardFileState::Missing;
    }
    // Length of the root file `name` (lower-case 8.3, "hcpt0000.hcf"), nothing when it is
    // not there or cannot be opened.
    virtual std::optional<uint64_t> FileLength(const std::string& name) = 0;
    // A reader of its own for the file, or nullptr when it cannot be opened.
    virtual std::unique_ptr<CardFileReader> OpenFile(const std::string& name) = 0;
    // How the file is named to the user: "/dev/sdb1:/hcpt0000.hcf" or "DIR/hcpt0000.hcf".
    virtual std::string PathOf(const std::string& name) const = 0;
};

// Files of a card image directory. Names match case-insensitively, since a copy taken
// from a card may carry the upper-case short names.
std::unique_ptr<CardFiles> MakeImageDirFiles(const std::string& directory);

// Files in the root directory of the FAT volume on `volumePath` (device or image file),
// opened read-only once; the readers it makes share that handle and its FAT access, so they
// belong to the thread that uses this object.
std::unique_ptr<CardFiles> MakeVolumeFiles(const std::string& volumePath);

}  // namespace tarvel::card
