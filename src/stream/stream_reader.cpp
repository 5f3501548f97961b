#include "stream/stream_reader.h"

#include <algorithm>
#include <cstring>

#include "media/bytes.h"

namespace tarvel::stream {
namespace {

constexpr uint8_t kTag[4] = {'q', 'b', 'o', 'x'};
constexpr int32_t kSectorBytes = 512;
// A step back that has moved further than the largest box and its header found nothing.
constexpr int32_t kStepBackLimit = kMaxBoxSize + 32;

uint16_t GetBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

QBoxHeader QBoxHeader::Parse(const uint8_t* b) {
    QBoxHeader h;
    h.size = GetBe32(b);
    h.boxFlags = GetBe32(b + 8) & 0xFFFFFF;
    h.streamType = GetBe16(b + 12);
    h.sampleFlags = GetBe32(b + 16);
    return h;
}

bool BoxHeaderValid(const uint8_t* box) {
    return std::memcmp(box + 4, kTag, 4) == 0 && ValidBoxSize(GetBe32(box));
}

bool BoxPayload(const uint8_t* box, uint32_t available, Payload* payload) {
    QBoxHeader h = QBoxHeader::Parse(box);
    uint32_t start = 24;
    uint32_t length = 0;
    if (h.boxFlags & 1) {
        if (h.size < 24) {
            return false;
        }
        length = h.size - 24;
    } else {
        if (available < 32) {
            return false;
        }
        start = 32;
        length = GetBe32(box + 28);
    }
    if (start > available || length > available - start) {
        return false;
    }
    payload->data = box + start;
    payload->length = length;
    return true;
}

StreamReader::StreamReader(records::AreaReader& area, StreamReaderHooks hooks)
    : area_(area),
      hooks_(std::move(hooks)),
      areaSectors_(area.Layout().AreaSectors),
      stdFileSectors_(area.Layout().StdFileSectors),
      box_(kMaxBoxSize) {}

void StreamReader::Reset(int64_t sector) {
    cursorSector_ = sector;
    sectorInFile_ = 0;
    offset_ = 0;
    boxCounter_ = -1;
    boxLength_ = 0;
    boxType_ = 0;
    streamEnded_ = false;
}

int64_t StreamReader::Wrap(int64_t sector) const {
    if (areaSectors_ <= 0) {
        return 0;
    }
    sector %= areaSectors_;
    if (sector < 0) {
        sector += areaSectors_;
    }
    return sector;
}

void StreamReader::KeepOffsetInSector() {
    offset_ = std::clamp(offset_, 0, kSectorBytes);
}

bool StreamReader::LoadSector(int64_t target) {
    auto fail = [&](int32_t code) {
        if (hooks_.onLoadFailure) {
            hooks_.onLoadFailure(code);
        }
        return false;
    };
    if (stdFileSectors_ <= 0) {
        return fail(kErrAreaFileNotOpened);
    }
    const int64_t index = target / stdFileSectors_;
    const int64_t inFile = target % stdFileSectors_;
    if (target < 0 || index > INT32_MAX || !area_.OpenAreaFile(static_cast<int32_t>(index))) {
        return fail(kErrAreaFileNotOpened);
    }
    if (inFile >= area_.AreaFileSectors()) {
        return fail(kErrSectorBeyondFile);
    }
    if (!area_.ReadAreaSector(target, sector_.data())) {
        return fail(kErrShortRead);
    }
    cursorSector_ = target;
    sectorInFile_ = inFile;
    return true;
}

bool StreamReader::SeekSector(int32_t delta) {
    int64_t target = Wrap(cursorSector_ + delta);
    int64_t step = delta;
    if (hooks_.onSeekTarget) {
        hooks_.onSeekTarget(target);
    }
    if ((target & 0xFF) == 0xFF) {
        const int32_t skip = delta < 0 ? -1 : 1;
        target = Wrap(target + skip);
        step += skip;
    }
    if (!LoadSector(target)) {
        return false;
    }
    moved_ += step;
    return true;
}

bool StreamReader::ReadStreamBytes(uint8_t* destination, uint32_t n) {
    bool loaded = offset_ >= 0 && offset_ <= kSectorBytes;
    KeepOffsetInSector();
    while (n > 0) {
        if (offset_ >= kSectorBytes) {
            loaded = SeekSector(1) && loaded;
            offset_ = 0;
        }
        uint32_t chunk = std::min<uint32_t>(n, static_cast<uint32_t>(kSectorBytes - offset_));
        std::memcpy(destination, sector_.data() + offset_, chunk);
        destination += chunk;
        offset_ += static_cast<int32_t>(chunk);
        n -= chunk;
    }
    if (offset_ == kSectorBytes) {
        loaded = SeekSector(1) && loaded;
        offset_ = 0;
    }
    return loaded;
}

bool StreamReader::ReadNextBox() {
    if (streamEnded_ || boxLength_ == kMinBoxSize) {
        return false;
    }
    ReadStreamBytes(box_.data(), kMinBoxSize);
    boxType_ = GetBe32(box_.data() + 4);
    const uint32_t size = GetBe32(box_.data());
    if (std::memcmp(box_.data() + 4, kTag, 4) != 0 || !ValidBoxSize(size)) {
        streamEnded_ = true;
        return false;
    }
    boxLength_ = static_cast<int32_t>(RoundedBoxSize(size));
    ReadStreamBytes(box_.data() + kMinBoxSize, static_cast<uint32_t>(boxLength_ - kMinBoxSize));
    ++boxCounter_;
    if (hooks_.onBoxRead) {
        hooks_.onBoxRead();
    }
    return true;
}

bool StreamReader::FindKeyFrameBox(const KeyFrameSearch& search) {
    const int64_t startSector = cursorSector_;
    KeepOffsetInSector();
    offset_ &= ~3;
    // Whatever limit the caller's giveUp sets, one round of the area is the most a search can
    // see: a limit measured in ring distance may never be reached on a small or full ring.
    // Over a large area that holds little (a card of terabytes, nearly all of it empty) a
    // round is no bound worth the name; the caller's maxSectors, from the record, is.
    int64_t limit = std::max<int64_t>(areaSectors_, 1);
    if (search.maxSectors > 0) {
        limit = std::min(limit, search.maxSectors);
    }
    const int64_t movedAtStart = moved_;
    for (;;) {
        if (offset_ >= kSectorBytes) {
            if (moved_ - movedAtStart >= limit || !SeekSector(1)) {
                return false;
            }
            offset_ = 0;
            if (search.giveUp && search.giveUp()) {
                return false;
            }
        }
        if (std::memcmp(sector_.data() + offset_, kTag, 4) != 0) {
            offset_ += 4;
            continue;
        }
        offset_ -= 4;
        if (offset_ < 0) {
            if (!SeekSector(-1)) {
                offset_ = 0;
                return false;
            }
            offset_ += kSectorBytes;
        }
        // A header that runs into a sector that cannot be loaded ends the search: going on
        // would scan the same stale sector again and again.
        if (!ReadStreamBytes(box_.data(), kMinBoxSize)) {
            return false;
        }
        const QBoxHeader h = QBoxHeader::Parse(box_.data());
        if (!ValidBoxSize(h.size)) {
            streamEnded_ = true;
            return false;
        }
        if (search.stopAtMarkedBoxes &&
            ((h.sampleFlags & 0x100) || (h.IsConfig() && cursorSector_ != startSector))) {
            streamEnded_ = true;
            return false;
        }
        if (h.IsKeyFrame()) {
            boxType_ = GetBe32(box_.data() + 4);
            boxLength_ = static_cast<int32_t>(RoundedBoxSize(h.size));
            if (!ReadStreamBytes(box_.data() + kMinBoxSize,
                                 static_cast<uint32_t>(boxLength_ - kMinBoxSize))) {
                return false;
            }
            ++boxCounter_;
            if (hooks_.onBoxRead) {
                hooks_.onBoxRead();
            }
            return true;
        }
    }
}

bool StreamReader::MoveBack(int32_t bytes) {
    offset_ -= bytes;
    while (offset_ < 0) {
        // Keep the next sector's first bytes, so that a tag straddling the boundary is seen.
        std::memcpy(sector_.data() + kSectorBytes, sector_.data(), 8);
        if (!SeekSector(-1)) {
            offset_ = 0;
            return false;
        }
        offset_ += kSectorBytes;
    }
    return true;
}

bool StreamReader::StepBackBox() {
    if (boxCounter_ < 1) {
        return false;
    }
    const int32_t oldCounter = boxCounter_;
    const int64_t endSector = cursorSector_;
    const int32_t endOffset = offset_;
    const int32_t length = boxLength_;
    // A step back that finds nothing leaves the reader at the start of the box it began
    // from, which is where its callers go on reading; where that cannot be reached, at the
    // box's end. Never with an offset outside the sector buffer.
    auto giveUp = [&] {
        boxLength_ = 0;
        if (LoadSector(endSector)) {
            offset_ = endOffset;
            if (!MoveBack(length) && LoadSector(endSector)) {
                offset_ = endOffset;
            }
        }
        KeepOffsetInSector();
        return false;
    };
    if (!MoveBack(boxLength_ + 28)) {
        return giveUp();
    }
    boxLength_ = 0;
    for (int32_t moved = 0; moved <= kStepBackLimit; moved += 4) {
        if (!MoveBack(4)) {
            return giveUp();
        }
        if (std::memcmp(sector_.data() + offset_ + 4, kTag, 4) == 0) {
            boxCounter_ = oldCounter - 2;
            streamEnded_ = false;
            // One candidate only: a box that fails its checks here ends the step back.
            if (ReadNextBox()) {
                return true;
            }
            boxCounter_ = oldCounter;
            streamEnded_ = false;
            return giveUp();
        }
    }
    return giveUp();
}

void StreamReader::Save(Saved& s) const {
    s.cursorSector = cursorSector_;
    s.sectorInFile = sectorInFile_;
    s.offset = offset_;
    s.boxCounter = boxCounter_;
    s.boxLength = boxLength_;
    s.boxType = boxType_;
    s.streamEnded = streamEnded_;
    s.box.assign(box_.begin(), box_.begin() + std::max(boxLength_, kMinBoxSize));
}

void StreamReader::Restore(const Saved& s) {
    offset_ = s.offset;
    boxCounter_ = s.boxCounter;
    boxLength_ = s.boxLength;
    boxType_ = s.boxType;
    streamEnded_ = s.streamEnded;
    std::copy(s.box.begin(), s.box.end(), box_.begin());
    LoadSector(s.cursorSector);
}

}  // namespace tarvel::stream
