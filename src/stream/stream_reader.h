#pragma once
// Walks the recorded stream of "qbox" boxes through the recording area sector by sector.
// The stream skips every slot's record service sector (sector 255 of each 256) and wraps
// from the area's last sector to sector 0. The conversion worker and the preview each own a
// reader; what differs between them (error reporting, end tracking, how far a key-frame
// search may go) comes in through StreamReaderHooks.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "records/area_reader.h"

namespace tarvel::stream {

inline constexpr int32_t kMinBoxSize = 24;
inline constexpr int32_t kMaxBoxSize = 0x100000;

// Load failures of SeekSector, as the conversion reports them.
inline constexpr int32_t kErrAreaFileNotOpened = 3015;
inline constexpr int32_t kErrSectorBeyondFile = 5107;
inline constexpr int32_t kErrShortRead = 1524;

// Box header fields (big-endian).
struct QBoxHeader {
    uint32_t size = 0;
    uint32_t boxFlags = 0;     // 24 bits
    uint16_t streamType = 0;   // bit 1 video, bit 0 audio
    uint32_t sampleFlags = 0;  // bit 0 configuration, bit 2 key frame, bit 6 meta, bit 8
    static QBoxHeader Parse(const uint8_t* box);
    bool IsVideo() const { return streamType & 2; }
    bool IsAudio() const { return (streamType & 1) && !(streamType & 2); }
    bool IsKeyFrame() const { return IsVideo() && (sampleFlags & 4); }
    bool IsConfig() const { return sampleFlags & 1; }
    bool HasMeta() const { return sampleFlags & 0x40; }
};

inline bool ValidBoxSize(uint32_t size) {
    return size >= static_cast<uint32_t>(kMinBoxSize) && size <= static_cast<uint32_t>(kMaxBoxSize);
}
// The header check of every box: the type "qbox" and a valid size.
bool BoxHeaderValid(const uint8_t* box);
inline uint32_t RoundedBoxSize(uint32_t size) {
    return (size + 3) & ~3u;
}

// The payload of a box held in memory: after the 24-byte header when box-flags bit 0 is
// set (size − 24 bytes), else after a 32-byte header with the length at bytes 28..31.
// Nothing when the payload would run past `available` bytes.
struct Payload {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};
bool BoxPayload(const uint8_t* box, uint32_t available, Payload* payload);

struct StreamReaderHooks {
    // A sector could not be loaded (one of the kErr* codes above).
    std::function<void(int32_t code)> onLoadFailure;
    // The target of a SeekSector, before the service-sector skip.
    std::function<void(int64_t target)> onSeekTarget;
    // A whole box was read by ReadNextBox.
    std::function<void()> onBoxRead;
};

// Limits of one FindKeyFrameBox.
struct KeyFrameSearch {
    // Called after every sector the search loads; true ends the search as a failure.
    std::function<bool()> giveUp;
    // The preview's rules: a box with sample-flags bit 8, or a configuration box once the
    // search has left its first sector, ends the search as a failure.
    bool stopAtMarkedBoxes = false;
    // The most area sectors the search may move on from where it begins (0: no limit of the
    // caller's); never more than one round of the area. The reader counts them as it moves,
    // header reads included, so a wrap or a step back into the sector before cannot make
    // the search look shorter than it is. A caller's limit from its own sector numbers can
    // come out as nearly the whole area (a record that wraps round a ring shorter than the
    // area); one from the record's slots cannot.
    int64_t maxSectors = 0;
};

class StreamReader {
  public:
    StreamReader(records::AreaReader& area, StreamReaderHooks hooks = {});

    // Cursor, offset 0, box counter −1, no box, stream not ended.
    void Reset(int64_t sector = 0);

    bool SeekSector(int32_t delta);
    // Copies the next n bytes; false when a sector on the way could not be loaded (the
    // bytes then come from the sector buffer as it was).
    bool ReadStreamBytes(uint8_t* destination, uint32_t n);
    bool ReadNextBox();
    bool FindKeyFrameBox(const KeyFrameSearch& search = {});
    bool StepBackBox();

    // The whole reader position and the current box, for a probe that must come back.
    struct Saved {
        int64_t cursorSector, sectorInFile;
        int32_t offset, boxCounter, boxLength;
        uint32_t boxType;
        bool streamEnded;
        std::vector<uint8_t> box;
    };
    void Save(Saved& saved) const;
    void Restore(const Saved& saved);

    // Area sectors are 64-bit: an area of 2^31 sectors (1 TiB) or more is a real card.
    int64_t CursorSector() const { return cursorSector_; }
    int64_t SectorInFile() const { return sectorInFile_; }
    int32_t Offset() const { return offset_; }
    void SetOffset(int32_t offset) { offset_ = offset; }
    int32_t BoxCounter() const { return boxCounter_; }
    void SetBoxCounter(int32_t counter) { boxCounter_ = counter; }
    int32_t BoxLength() const { return boxLength_; }
    void ClearBox() {
        boxLength_ = 0;
        boxType_ = 0;
    }
    bool StreamEnded() const { return streamEnded_; }
    const uint8_t* Box() const { return box_.data(); }
    QBoxHeader BoxHeader() const { return QBoxHeader::Parse(box_.data()); }
    int64_t AreaSectors() const { return areaSectors_; }
    records::AreaReader& Area() { return area_; }

  private:
    int64_t Wrap(int64_t sector) const;
    bool LoadSector(int64_t target);
    // Brings a damaged offset back inside the sector buffer.
    void KeepOffsetInSector();
    bool MoveBack(int32_t bytes);

    records::AreaReader& area_;
    StreamReaderHooks hooks_;
    int64_t areaSectors_;
    int64_t stdFileSectors_;
    int64_t cursorSector_ = 0;
    int64_t sectorInFile_ = 0;
    std::array<uint8_t, 520> sector_{};
    int32_t offset_ = 0;
    int32_t boxCounter_ = -1;
    int32_t boxLength_ = 0;
    uint32_t boxType_ = 0;
    bool streamEnded_ = false;
    // Area sectors SeekSector has moved the cursor forward, less those it moved back: the
    // way a search has gone, however the sector numbers wrap.
    int64_t moved_ = 0;
    std::vector<uint8_t> box_;
};

}  // namespace tarvel::stream
