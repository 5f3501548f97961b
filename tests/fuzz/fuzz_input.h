#pragma once
// Fuzz inputs that stand for large, mostly empty media: a few header fields, then any
// number of (sector number, 512 bytes) pieces. Sectors that no piece names read as zeros,
// so that a small input can describe a card of a terabyte.
//
// Layout: the header of the target, then pieces of 4 bytes little-endian sector number and
// 512 bytes of content; a short last piece is ignored.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/card_files.h"
#include "records/area_reader.h"

namespace tarvel::fuzz {

using Sector = std::array<uint8_t, 512>;

// Reads header fields off the front of the input.
class InputCursor {
  public:
    InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4 && at_ < size_; ++i) {
            v |= uint32_t{data_[at_++]} << (8 * i);
        }
        return v;
    }
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    const uint8_t* Bytes(size_t n, const uint8_t* orZeros) {
        if (size_ - at_ < n) {
            at_ = size_;
            return orZeros;
        }
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }
    // The pieces that follow the header.
    std::map<uint64_t, Sector> Pieces(uint64_t sectorLimit) {
        std::map<uint64_t, Sector> pieces;
        while (size_ - at_ >= 516) {
            const uint64_t sector = U32();
            Sector s;
            std::memcpy(s.data(), data_ + at_, 512);
            at_ += 512;
            if (sector < sectorLimit) {
                pieces[sector] = s;
            }
        }
        return pieces;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Area files held in memory: file i holds `sizes[i]` sectors; the pieces address area
// sectors as a reader of standard-size files counts them.
class MemoryCardFiles final : public card::CardFiles {
  public:
    MemoryCardFiles(std::vector<uint64_t> fileSectors, uint64_t stdFileSectors,
                    std::map<uint64_t, Sector> pieces)
        : fileSectors_(std::move(fileSectors)), std_(stdFileSectors), pieces_(std::move(pieces)) {}

    std::optional<uint64_t> FileLength(const std::string& name) override {
        const int index = IndexOf(name);
        if (index < 0) {
            return std::nullopt;
        }
        return fileSectors_[static_cast<size_t>(index)] * 512;
    }
    std::unique_ptr<card::CardFileReader> OpenFile(const std::string& name) override {
        const int index = IndexOf(name);
        if (index < 0) {
            return nullptr;
        }
        return std::make_unique<Reader>(*this, static_cast<uint64_t>(index) * std_,
                                        fileSectors_[static_cast<size_t>(index)] * 512);
    }
    std::string PathOf(const std::string& name) const override { return "fuzz/" + name; }

  private:
    class Reader final : public card::CardFileReader {
      public:
        Reader(MemoryCardFiles& files, uint64_t firstSector, uint64_t size)
            : files_(files), first_(firstSector), size_(size) {}
        uint64_t Size() const override { return size_; }
        int Read(uint64_t offset, void* buffer, size_t length) override {
            if (offset > size_ || length > size_ - offset) {
                return EINVAL;
            }
            auto* out = static_cast<uint8_t*>(buffer);
            while (length > 0) {
                const uint64_t sector = first_ + offset / 512;
                const size_t within = offset % 512;
                const size_t n = std::min<size_t>(512 - within, length);
                auto it = files_.pieces_.find(sector);
                if (it == files_.pieces_.end()) {
                    std::memset(out, 0, n);
                } else {
                    std::memcpy(out, it->second.data() + within, n);
                }
                out += n;
                offset += n;
                length -= n;
            }
            return 0;
        }

      private:
        MemoryCardFiles& files_;
        uint64_t first_;
        uint64_t size_;
    };

    int IndexOf(const std::string& name) const {
        int index = -1;
        if (name.size() == 12 && name.compare(0, 4, "hcpt") == 0 &&
            std::sscanf(name.c_str() + 4, "%4d", &index) == 1 && index >= 0 &&
            static_cast<size_t>(index) < fileSectors_.size()) {
            return index;
        }
        return -1;
    }

    std::vector<uint64_t> fileSectors_;
    uint64_t std_;
    std::map<uint64_t, Sector> pieces_;
};

// The area input: file count − 1 (1 .. 4 files), standard and last file sizes in sectors
// (1 .. 2^32 − 1 each, so that areas of terabytes come up), the card's 512-byte service
// sector, then the pieces.
struct AreaInput {
    std::unique_ptr<MemoryCardFiles> files;
    records::AreaLayout layout;
    std::array<uint8_t, 512> cardSector{};
};

inline AreaInput ParseArea(InputCursor& in) {
    static const uint8_t kZeros[512] = {};
    AreaInput area;
    const int count = 1 + (in.U8() & 3);
    const uint64_t stdSectors = std::max<uint32_t>(in.U32(), 1);
    const uint64_t lastSectors = std::max<uint32_t>(in.U32(), 1);
    std::memcpy(area.cardSector.data(), in.Bytes(512, kZeros), 512);
    std::vector<uint64_t> sizes(static_cast<size_t>(count), stdSectors);
    sizes.back() = lastSectors;
    const uint64_t total = stdSectors * static_cast<uint64_t>(count - 1) + lastSectors;
    area.files = std::make_unique<MemoryCardFiles>(sizes, stdSectors, in.Pieces(total));
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "hcpt%04d.hcf", i);
        area.layout.fileNames.push_back(name);
    }
    // The card's table is 32-bit, as FindAreaFiles fills it.
    area.layout.StdFileSectors = static_cast<uint32_t>(stdSectors);
    area.layout.LastFileSectors = static_cast<uint32_t>(lastSectors);
    area.layout.AreaSectors = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    return area;
}

}  // namespace tarvel::fuzz
