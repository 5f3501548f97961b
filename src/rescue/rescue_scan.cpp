#include "rescue/rescue_scan.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "card/card_state.h"
#include "media/fat_volume.h"
#include "media/raw_volume.h"

namespace tarvel::rescue {
namespace {

using card::ServiceSector;

constexpr uint64_t kSlotBytes = uint64_t{card::kSlotSectors} * kSector;
// Sequential reads: large enough that the device streams, small enough to stop promptly.
constexpr size_t kSequentialChunk = 8u << 20;
// Slot ends asked for between two looks at a stop request.
constexpr size_t kSlotEndChunk = 8192;
// A damaged card might name any number of rings; the passes stop there.
constexpr size_t kMaxRings = 16;
// Stretches probed for a first record service sector.
constexpr uint64_t kDataStartProbe = 8u << 20;
constexpr uint64_t kAreaStartProbe = 1u << 20;
constexpr uint64_t kNoVolumeProbe = 16u << 20;
constexpr uint64_t kWindow = kSlotBytes;  // holds one sector of every slot position
constexpr int kMaxWindows = 64;

struct RingKey {
    uint32_t first = 0;  // rsr_sectnum
    uint32_t slots = 0;
    bool operator==(const RingKey&) const = default;
    bool operator<(const RingKey& o) const {
        return first != o.first ? first < o.first : slots < o.slots;
    }
};

bool HasSignature(const uint8_t* sector) {
    return std::memcmp(sector, card::kSignature, sizeof card::kSignature) == 0;
}

// The ring a record service sector at `cardSector` names, when the sector lies on one of
// that ring's slot ends; *slot gets its slot.
std::optional<RingKey> ClaimedRing(const ServiceSector& ss, uint64_t cardSector, int32_t* slot) {
    const uint32_t sectors = ss.N_sectors_in_rsr();
    const uint32_t first = ss.rsr_sectnum();
    if (sectors < card::kSlotSectors || sectors % card::kSlotSectors != 0 ||
        first == card::kUnset) {
        return std::nullopt;
    }
    const uint64_t slotStart = uint64_t{first};
    if (cardSector < slotStart + card::kSlotSectors - 1 || cardSector >= slotStart + sectors) {
        return std::nullopt;
    }
    const uint64_t rel = cardSector - slotStart - (card::kSlotSectors - 1);
    if (rel % card::kSlotSectors != 0) {
        return std::nullopt;
    }
    *slot = static_cast<int32_t>(rel / card::kSlotSectors);
    return RingKey{first, sectors / card::kSlotSectors};
}

// Joins the slot ends of one ring, in slot order, into records by the continuity rule.
class RingBuilder {
  public:
    explicit RingBuilder(RingKey key) : key_(key) {}

    void Add(int32_t slot, const ServiceSector& ss) {
        const auto n = static_cast<int32_t>(key_.slots);
        if (open_ && slot == last_ + 1 &&
            card::IsNextSlotOfRecord(current_.bss, current_.bss_index, ss, slot, n)) {
            current_.ess = ss;
            current_.ess_index = slot;
            last_ = slot;
            return;
        }
        Close();
        current_ = records::TRecord{};
        current_.bss_index = current_.ess_index = slot;
        current_.bss = current_.ess = ss;
        current_.ringSlots = n;
        open_ = true;
        last_ = slot;
    }
    // A slot without a sector of this ring ends the record being followed.
    void Close() {
        if (open_) {
            done_.push_back(current_);
        }
        open_ = false;
    }
    // A stop: the record being followed is not complete, so it is not kept.
    void Drop() { open_ = false; }
    // After the whole ring was read: a record that runs over the ring's last slot goes on
    // in slot 0.
    void JoinWrap() {
        Close();
        if (done_.size() < 2) {
            return;
        }
        records::TRecord& head = done_.back();
        const records::TRecord& tail = done_.front();
        const auto n = static_cast<int32_t>(key_.slots);
        if (tail.bss_index == 0 && head.ess_index == n - 1 &&
            card::IsNextSlotOfRecord(head.bss, head.bss_index, tail.bss, 0, n)) {
            head.ess = tail.ess;
            head.ess_index = tail.ess_index;
            done_.erase(done_.begin());
        }
    }
    const RingKey& Key() const { return key_; }
    std::vector<records::TRecord>& Records() { return done_; }

  private:
    RingKey key_;
    std::vector<records::TRecord> done_;
    records::TRecord current_;
    bool open_ = false;
    int32_t last_ = -1;
};

// A read-only view of the rescue device for the FAT access, which wants a SectorIo of its
// own.
class DeviceView final : public media::SectorIo {
  public:
    explicit DeviceView(RescueDevice& device) : device_(device) {}
    int ReadAt(uint64_t offset, void* buffer, size_t size) override {
        return device_.ReadAt(offset, buffer, size);
    }
    int WriteAt(uint64_t, const void*, size_t) override { return EROFS; }
    int Flush() override { return 0; }
    uint64_t Size() const override { return device_.Size(); }

  private:
    RescueDevice& device_;
};

// A stretch of the card to look through for a first record service sector, in bytes of
// whatever is read (the device, or a volume).
struct Stretch {
    uint64_t offset;
    uint64_t length;
};

// Reads `stretches` through `read` (offset, buffer, length → 0 or an errno) and hands every
// record service sector that lies on a slot end of the ring it names to `found`. Sector s of
// what is read is card sector `cardBase` + s.
void ProbeStretches(const std::function<int(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                    std::vector<Stretch> stretches, uint64_t cardBase,
                    const std::function<void(RingKey)>& found) {
    std::vector<uint8_t> buffer;
    std::sort(stretches.begin(), stretches.end(),
              [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
    uint64_t covered = 0;  // stretches overlap; nothing is read twice
    for (Stretch s : stretches) {
        s.offset = std::max(s.offset / kSector * kSector, covered);
        if (s.offset >= size) {
            continue;
        }
        s.length = std::min(s.length, size - s.offset) / kSector * kSector;
        const uint64_t end = std::max(covered, s.offset + s.length);
        for (uint64_t at = s.offset; at < s.offset + s.length; at += kSequentialChunk) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(kSequentialChunk, s.offset + s.length - at));
            buffer.resize(n);
            if (read(at, buffer.data(), n) != 0) {
                continue;
            }
            for (size_t i = 0; i < n; i += kSector) {
                if (!HasSignature(buffer.data() + i)) {
                    continue;
                }
                ServiceSector ss;
                std::memcpy(ss.data(), buffer.data() + i, kSector);
                int32_t slot = 0;
                if (ss.ss_version() > card::kHighestKnownVersion) {
                    continue;
                }
                if (auto key = ClaimedRing(ss, cardBase + (at + i) / kSector, &slot)) {
                    found(*key);
                }
            }
        }
        covered = end;
    }
}

// Windows spread evenly over `size` bytes.
void AddSpreadWindows(std::vector<Stretch>& stretches, uint64_t size, int count) {
    for (int i = 0; i < count; ++i) {
        const uint64_t at = size / static_cast<uint64_t>(count) * static_cast<uint64_t>(i);
        stretches.push_back({at / kSector * kSector, kWindow});
    }
}

int WindowCount(uint64_t size) {
    return static_cast<int>(std::clamp<uint64_t>(size / (512u << 20), 8, kMaxWindows));
}

// What the card's own structures tell, where they are intact.
struct CardHints {
    std::optional<RingKey> cardRing;  // named by the card's service sector
    int32_t cardBeginSlot = -1;       // its BeginSlot when its ring bounds are set
    std::vector<Stretch> stretches;   // device bytes where records are likely to begin
};

CardHints ReadCardHints(RescueDevice& device) {
    CardHints hints;
    media::RawVolume::OpenError error;
    auto volume =
        media::RawVolume::OpenOn(std::make_unique<DeviceView>(device), device.Path(), &error);
    std::unique_ptr<media::FatVolume> fat = volume ? media::FatVolume::Attach(*volume) : nullptr;
    if (!fat) {
        hints.stretches.push_back({0, kNoVolumeProbe});
        return hints;
    }
    const uint64_t volumeByte = uint64_t{volume->PartitionStart()} * kSector;
    const int64_t dataStart = fat->Geometry().FirstDataSector;
    if (dataStart > 0) {
        hints.stretches.push_back(
            {volumeByte + static_cast<uint64_t>(dataStart) * kSector, kDataStartProbe});
    }
    card::CardState state;
    card::SearchRootDirectory(*fat, state);
    if (state.AreaFirstSector != 0) {
        hints.stretches.push_back(
            {volumeByte + uint64_t{state.AreaFirstSector} * kSector, kAreaStartProbe});
    }
    ServiceSector ss;
    if (state.Info0Sector != 0 && volume->ReadSector(state.Info0Sector, ss.data()) == 0 &&
        ss.HasSignature()) {
        const uint32_t sectors = ss.N_sectors_in_rsr();
        if (ss.rsr_sectnum() != card::kUnset && sectors >= card::kSlotSectors &&
            sectors % card::kSlotSectors == 0) {
            hints.cardRing = RingKey{ss.rsr_sectnum(), sectors / card::kSlotSectors};
            const card::RingValues ring = card::DeriveRingValues(ss);
            if (ss.rec_bgn_sectnum() != card::kUnset && ring.BeginSlot < ring.RingSlots) {
                hints.cardBeginSlot = static_cast<int32_t>(ring.BeginSlot);
            }
            // Where the recorder went on last.
            if (ss.rec_end_sectnum() != card::kUnset && ring.EndSlot < ring.RingSlots) {
                const uint64_t end = uint64_t{ss.rec_end_sectnum()};
                if (end >= device.CardOffset()) {
                    hints.stretches.push_back({(end - device.CardOffset()) * kSector, kWindow});
                }
            }
        }
    }
    return hints;
}

class Scanner {
  public:
    Scanner(RescueDevice& device, base::JobControl* control) : device_(device), control_(control) {
        result_.deviceBytes = device.Size();
        result_.cardOffset = device.CardOffset();
    }

    base::Result<RescueResult> Run(ScanMode mode) {
        if (device_.Size() < kSector) {
            return base::Result<RescueResult>::Failure("the card holds no sector to read");
        }
        const uint64_t bytes0 = device_.BytesRead();
        const uint64_t calls0 = device_.ReadCalls();
        const CardHints hints = ReadCardHints(device_);
        cardRing_ = hints.cardRing;
        cardBeginSlot_ = hints.cardBeginSlot;
        bool stopped = false;
        if (mode == ScanMode::Auto) {
            if (hints.cardRing) {
                AddRing(*hints.cardRing, FoundBy::CardRing);
            }
            std::vector<Stretch> stretches = hints.stretches;
            AddSpreadWindows(stretches, device_.Size(), WindowCount(device_.Size()));
            ProbeStretches([this](uint64_t at, uint8_t* buffer,
                                  size_t n) { return device_.ReadAt(at, buffer, n); },
                           device_.Size(), stretches, device_.CardOffset(),
                           [this](RingKey key) { AddRing(key, FoundBy::RecordRing); });
            stopped = Stopped();
            if (!stopped && !rings_.empty()) {
                stopped = !ReadSlotEnds();
            }
            // A ring that only the card's sector names, and that holds nothing, tells
            // nothing about where the records went.
            if (!stopped && !AnyRecords() && !AnyRingFromRecords()) {
                rings_.clear();
                builders_.clear();
                stopped = !ReadSequentially();
            }
        } else {
            stopped = !ReadSequentially();
        }
        Collect();
        result_.figures.bytesRead = device_.BytesRead() - bytes0;
        result_.figures.readCalls = device_.ReadCalls() - calls0;
        if (stopped) {
            return {base::Outcome::Stop(), std::move(result_)};
        }
        return base::Result<RescueResult>::Of(std::move(result_));
    }

  private:
    bool AnyRecords() {
        return std::any_of(builders_.begin(), builders_.end(),
                           [](RingBuilder& b) { return !b.Records().empty(); });
    }
    bool AnyRingFromRecords() const {
        return std::any_of(rings_.begin(), rings_.end(),
                           [](const auto& r) { return r.second != FoundBy::CardRing; });
    }
    bool Stopped() const { return control_ && control_->StopRequested(); }
    void Progress(int64_t done, int64_t total) {
        if (control_) {
            control_->SetProgress(done, total);
        }
    }

    // Index of the ring in rings_, added when new (and when there is room).
    std::optional<size_t> AddRing(RingKey key, FoundBy how) {
        for (size_t i = 0; i < rings_.size(); ++i) {
            if (rings_[i].first == key) {
                return i;
            }
        }
        if (rings_.size() >= kMaxRings) {
            return std::nullopt;
        }
        rings_.push_back({key, how});
        builders_.emplace_back(key);
        return rings_.size() - 1;
    }

    // The slot ends of every known ring, one ring after the other; a ring named by a slot
    // end of another is read in turn. False when stopped.
    bool ReadSlotEnds() {
        std::vector<uint64_t> offsets;
        std::vector<uint8_t> sectors;
        int64_t done = 0;
        for (size_t r = 0; r < rings_.size(); ++r) {
            const RingKey key = rings_[r].first;
            // Slots whose end lies past the device cannot be read; they end what runs
            // into them.
            const uint64_t first = uint64_t{key.first};
            const uint64_t lastCardSector = device_.CardOffset() + device_.Size() / kSector;
            uint64_t readable = 0;
            if (lastCardSector > first + card::kSlotSectors - 1) {
                readable = std::min<uint64_t>(
                    key.slots,
                    (lastCardSector - first - (card::kSlotSectors - 1) + 255) / card::kSlotSectors);
            }
            // Slots before the device's first sector (a partition device) cannot either.
            for (uint64_t slot = 0; slot < readable; slot += kSlotEndChunk) {
                if (Stopped()) {
                    for (RingBuilder& b : builders_) {
                        b.Drop();
                    }
                    return false;
                }
                const uint64_t count = std::min<uint64_t>(kSlotEndChunk, readable - slot);
                offsets.clear();
                for (uint64_t k = 0; k < count; ++k) {
                    const uint64_t cardSector =
                        first + (slot + k) * card::kSlotSectors + card::kSlotSectors - 1;
                    offsets.push_back(cardSector >= device_.CardOffset()
                                          ? (cardSector - device_.CardOffset()) * kSector
                                          : device_.Size());  // unreadable
                }
                sectors.resize(offsets.size() * kSector);
                result_.figures.unreadableSectors += device_.ReadSectors(offsets, sectors.data());
                result_.figures.slotEndsRead += count;
                for (uint64_t k = 0; k < count; ++k) {
                    const uint8_t* bytes = sectors.data() + k * kSector;
                    const auto s = static_cast<int32_t>(slot + k);
                    if (!HasSignature(bytes)) {
                        builders_[r].Close();
                        continue;
                    }
                    ServiceSector ss;
                    std::memcpy(ss.data(), bytes, kSector);
                    if (ss.ss_version() > card::kHighestKnownVersion) {
                        ++result_.figures.newerVersionSectors;
                        builders_[r].Close();
                        continue;
                    }
                    int32_t claimed = 0;
                    const uint64_t cardSector =
                        first + uint64_t(s) * card::kSlotSectors + card::kSlotSectors - 1;
                    auto key2 = ClaimedRing(ss, cardSector, &claimed);
                    if (key2 && *key2 == key) {
                        builders_[r].Add(s, ss);
                    } else {
                        // Another ring's sector, or none that fits where it lies: this
                        // ring's record ends here, and the other ring gets a pass of its own.
                        builders_[r].Close();
                        if (key2) {
                            AddRing(*key2, FoundBy::RecordRing);
                        }
                    }
                }
                done += static_cast<int64_t>(count);
                Progress(done, TotalSlots());
            }
            builders_[r].JoinWrap();
        }
        return true;
    }

    int64_t TotalSlots() const {
        int64_t total = 0;
        for (const auto& ring : rings_) {
            total += ring.first.slots;
        }
        return total;
    }

    // Every sector of the device, in large reads. False when stopped.
    bool ReadSequentially() {
        result_.figures.sequential = true;
        device_.Advise(POSIX_FADV_SEQUENTIAL);
        std::vector<uint8_t> buffer(kSequentialChunk);
        const uint64_t size = device_.Size() / kSector * kSector;
        std::map<RingKey, size_t> index;
        for (uint64_t at = 0; at < size; at += kSequentialChunk) {
            if (Stopped()) {
                for (RingBuilder& b : builders_) {
                    b.Drop();
                }
                return false;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kSequentialChunk, size - at));
            ReadStretch(at, buffer.data(), n);
            for (size_t i = 0; i < n; i += kSector) {
                const uint8_t* bytes = buffer.data() + i;
                if (!HasSignature(bytes)) {
                    continue;
                }
                ServiceSector ss;
                std::memcpy(ss.data(), bytes, kSector);
                if (ss.ss_version() > card::kHighestKnownVersion) {
                    ++result_.figures.newerVersionSectors;
                    continue;
                }
                int32_t slot = 0;
                const uint64_t cardSector = device_.CardOffset() + (at + i) / kSector;
                auto key = ClaimedRing(ss, cardSector, &slot);
                if (!key) {
                    continue;
                }
                auto it = index.find(*key);
                if (it == index.end()) {
                    rings_.push_back({*key, FoundBy::SequentialScan});
                    builders_.emplace_back(*key);
                    it = index.emplace(*key, builders_.size() - 1).first;
                }
                builders_[it->second].Add(slot, ss);
            }
            Progress(static_cast<int64_t>(at + n), static_cast<int64_t>(size));
        }
        for (RingBuilder& b : builders_) {
            b.JoinWrap();
        }
        device_.Advise(POSIX_FADV_NORMAL);
        return true;
    }

    // One large read; where it fails, its pieces one by one, and what stays unreadable
    // reads as zeros. Once a run of reads has failed, the rest of the stretch is given up
    // unread, as ddrescue does: a dying card answers every read slowly or not at all, and
    // retrying each of its sectors would take hours. The next stretch is tried afresh.
    void ReadStretch(uint64_t at, uint8_t* buffer, size_t n) {
        if (device_.ReadAt(at, buffer, n) == 0) {
            return;
        }
        constexpr size_t kPiece = 64 * 1024;
        constexpr int kFailedRunToGiveUp = 16;
        int failedRun = 0;
        auto giveUp = [&](size_t from) {
            std::memset(buffer + from, 0, n - from);
            result_.figures.unreadableSectors += (n - from) / kSector;
        };
        for (size_t done = 0; done < n; done += kPiece) {
            const size_t piece = std::min(kPiece, n - done);
            if (device_.ReadAt(at + done, buffer + done, piece) == 0) {
                failedRun = 0;
                continue;
            }
            for (size_t s = 0; s < piece; s += kSector) {
                if (failedRun >= kFailedRunToGiveUp) {
                    giveUp(done + s);
                    return;
                }
                if (device_.ReadAt(at + done + s, buffer + done + s, kSector) != 0) {
                    std::memset(buffer + done + s, 0, kSector);
                    ++result_.figures.unreadableSectors;
                    ++failedRun;
                } else {
                    failedRun = 0;
                }
            }
        }
    }

    // The rings in card order and their records in ring order: from the slot after the
    // card's own BeginSlot where the card names that ring, else from slot 0.
    void Collect() {
        std::vector<size_t> order(rings_.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(),
                         [this](size_t a, size_t b) { return rings_[a].first < rings_[b].first; });
        for (size_t i : order) {
            const RingKey key = rings_[i].first;
            std::vector<records::TRecord>& found = builders_[i].Records();
            if (found.empty()) {
                continue;  // a ring named on the card that holds nothing is no news
            }
            const auto n = static_cast<int64_t>(key.slots);
            int64_t start = 0;
            if (cardRing_ && *cardRing_ == key && cardBeginSlot_ >= 0) {
                start = (cardBeginSlot_ + 1) % n;
            }
            std::stable_sort(found.begin(), found.end(),
                             [&](const records::TRecord& a, const records::TRecord& b) {
                                 return (a.bss_index - start + n) % n <
                                        (b.bss_index - start + n) % n;
                             });
            const size_t ringIndex = result_.rings.size();
            result_.rings.push_back({key.first, key.slots, rings_[i].second});
            for (records::TRecord& record : found) {
                std::string line = records::RecordLine(record);
                result_.records.push_back({std::move(record), std::move(line), ringIndex});
            }
        }
    }

    RescueDevice& device_;
    base::JobControl* control_;
    RescueResult result_;
    std::optional<RingKey> cardRing_;
    int32_t cardBeginSlot_ = -1;
    std::vector<std::pair<RingKey, FoundBy>> rings_;
    std::vector<RingBuilder> builders_;
};

// The found ring as the card's files: one area file that is the ring's stretch of the
// device. Readers share the device; reads are positioned, so they share no file position.
class RingFiles final : public card::CardFiles {
  public:
    static constexpr char kName[] = "hcpt0000.hcf";
    RingFiles(std::shared_ptr<RescueDevice> device, FoundRing ring)
        : device_(std::move(device)), ring_(ring) {}

    std::optional<uint64_t> FileLength(const std::string& name) override {
        if (name != kName) {
            return std::nullopt;
        }
        return Length();
    }
    std::unique_ptr<card::CardFileReader> OpenFile(const std::string& name) override {
        if (name != kName || Start() > device_->Size()) {
            return nullptr;
        }
        return std::make_unique<Reader>(device_, Start(), Length());
    }
    std::string PathOf(const std::string& name) const override {
        return device_->Path() + ":" + std::to_string(ring_.firstCardSector) + "/" + name;
    }

  private:
    class Reader final : public card::CardFileReader {
      public:
        Reader(std::shared_ptr<RescueDevice> device, uint64_t start, uint64_t length)
            : device_(std::move(device)), start_(start), length_(length) {}
        uint64_t Size() const override { return length_; }
        int Read(uint64_t offset, void* buffer, size_t length) override {
            if (offset > length_ || length > length_ - offset) {
                return EINVAL;
            }
            return device_->ReadAt(start_ + offset, buffer, length);
        }

      private:
        std::shared_ptr<RescueDevice> device_;
        uint64_t start_;
        uint64_t length_;
    };

    // Device bytes of the ring's first sector; past the end when the ring begins before
    // the device (a partition device).
    uint64_t Start() const {
        const uint64_t first = ring_.firstCardSector;
        if (first < device_->CardOffset()) {
            return UINT64_MAX;
        }
        return (first - device_->CardOffset()) * kSector;
    }
    // The ring's bytes, as far as the device holds them.
    uint64_t Length() const {
        const uint64_t start = Start();
        if (start >= device_->Size()) {
            return 0;
        }
        return std::min<uint64_t>(uint64_t{ring_.slotCount} * kSlotBytes, device_->Size() - start);
    }

    std::shared_ptr<RescueDevice> device_;
    FoundRing ring_;
};

}  // namespace

const char* FoundByText(FoundBy how) {
    switch (how) {
        case FoundBy::CardRing:
            return "by the slot ends of the ring named on the card";
        case FoundBy::RecordRing:
            return "by the slot ends of a ring named in its record service sectors";
        case FoundBy::SequentialScan:
            return "by a sequential scan of the card";
    }
    return "";
}

std::string UnreadableText(const std::string& card, uint64_t sectors) {
    return card + ": " + std::to_string(sectors) +
           " sectors could not be read; records on them may be missing";
}

uint64_t RecordCardSector(const RescueResult& result, const FoundRecord& found) {
    const FoundRing& ring = result.rings.at(found.ring);
    return uint64_t{ring.firstCardSector} + uint64_t(uint32_t(found.record.bss_index)) * 256;
}

std::string WhereText(const RescueResult& result, const FoundRecord& found) {
    const FoundRing& ring = result.rings.at(found.ring);
    return "card sector " + std::to_string(RecordCardSector(result, found)) + ", slots " +
           std::to_string(found.record.bss_index) + "-" + std::to_string(found.record.ess_index) +
           " of the ring of " + std::to_string(ring.slotCount) + " slots at card sector " +
           std::to_string(ring.firstCardSector) + ", " + FoundByText(ring.foundBy);
}

base::Result<RescueResult> ScanCard(RescueDevice& device, ScanMode mode,
                                    base::JobControl* control) {
    Scanner scanner(device, control);
    return scanner.Run(mode);
}

RescueScanJob::RescueScanJob(std::shared_ptr<RescueDevice> device, ScanMode mode)
    : device_(std::move(device)), mode_(mode), job_("rescue", [this](base::JobControl& control) {
          base::Result<RescueResult> r = ScanCard(*device_, mode_, &control);
          if (r.value) {
              std::lock_guard lock(mutex_);
              result_ = std::move(*r.value);
          }
          return r.outcome;
      }) {}

RescueResult RescueScanJob::Result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

records::AreaLayout RingLayout(const FoundRing& ring) {
    records::AreaLayout layout;
    layout.fileNames = {RingFiles::kName};
    const uint32_t sectors = ring.slotCount * card::kSlotSectors;
    layout.StdFileSectors = layout.LastFileSectors = layout.AreaSectors = sectors;
    return layout;
}

std::unique_ptr<records::AreaReader> RingAreaReader(std::shared_ptr<RescueDevice> device,
                                                    const FoundRing& ring) {
    return records::AreaReader::Owning(std::make_unique<RingFiles>(std::move(device), ring),
                                       RingLayout(ring));
}

card::RingValues RingValuesOf(const FoundRing& ring) {
    return {ring.slotCount, 0, 0};
}

bool RecordsOutsideMarking(card::Card& card) {
    if (card.ImageMode() || !card.Volume()) {
        return false;
    }
    const ServiceSector& ss = card.Buffer();
    const uint32_t sectors = ss.N_sectors_in_rsr();
    const bool ringUsable = ss.HasSignature() && ss.rsr_sectnum() != card::kUnset &&
                            sectors >= card::kSlotSectors && sectors % card::kSlotSectors == 0;
    if (card.State().MarkedOut && ringUsable) {
        return false;
    }
    media::RawVolume& volume = *card.Volume();
    const uint64_t size = volume.SectorCount() * kSector;
    std::vector<Stretch> stretches;
    if (card.Geometry().FirstDataSector > 0) {
        stretches.push_back(
            {static_cast<uint64_t>(card.Geometry().FirstDataSector) * kSector, kDataStartProbe});
    }
    if (card.State().AreaFirstSector != 0 && card.State().AreaFirstSector != card::kUnset) {
        stretches.push_back({uint64_t{card.State().AreaFirstSector} * kSector, kAreaStartProbe});
    }
    AddSpreadWindows(stretches, size, WindowCount(size) / 2);
    bool found = false;
    ProbeStretches(
        [&volume](uint64_t at, uint8_t* buffer, size_t n) {
            return volume.ReadSectors(at / kSector, static_cast<uint32_t>(n / kSector), buffer);
        },
        size, stretches, card.PartitionStart(), [&found](RingKey) { found = true; });
    return found;
}

}  // namespace tarvel::rescue
