#pragma once
// The recorder simulator: writes records into the ring of a marked card (a FAT volume in a
// device or image file, through the FAT extents of its area files, or a card image
// directory) as the recorder does: the "qbox" stream through the 255 data sectors of every
// slot, the record service sector in sector 255, and the ring values in both copies of the
// card's service sector.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "card/service_sector.h"
#include "recsim/media_encoder.h"

namespace tarvel::recsim {

struct RecordSpec {
    uint32_t firstSlot = 0;
    uint32_t slots = 1;
    // The identity every slot of the record carries.
    uint64_t startrec_cycles = 1'000'000'000;
    uint32_t poweron_uid0 = 0x5EED0001;
    uint32_t imei_sn = 123;
    // Labels run from firstLabel by one per slot; from slot labelJumpAt of the record on
    // (when not negative) they run labelJump higher.
    uint32_t firstLabel = 1;
    int32_t labelJumpAt = -1;
    uint32_t labelJump = 1000;
    // recstate of the first slot; the others carry "c", the last one also "e".
    uint8_t bssRecstate = 1;
    uint32_t ss_version = 203;
    uint16_t firmware_version = 0x012A;
    int year = 2015, month = 10, day = 3, hour = 9, minute = 5, second = 0;
    uint32_t f_cclk_copy = card::kDefaultCclk;  // 0 is written as 0
    uint32_t dev_uid = 0x00C0FFEE;
    // Battery reading of the first slot and its change per slot.
    uint32_t batteryAdc = 3000;
    int32_t batteryStep = -1;
    // The stream; without one only the service sectors are written and the clock advances
    // by secondsPerSlot per slot (slot k is stamped (k + 1) * secondsPerSlot after the start).
    std::shared_ptr<const EncodedMedia> media;
    // Sound as long as the pictures (within half a sound frame); false gives what the
    // repeated stretch holds, 1.3 % more sound than pictures, as a drifting sound clock would.
    bool soundInStep = true;
    // The position text: the place of the start, the speed and the heading the recorder
    // drives at (both swing a little from slot to slot); every noFixEvery-th slot has no fix
    // (0: all have one).
    double latitude = 53.3613367, longitude = -6.50562;
    double speedKnots = 30, courseDeg = 60;
    int32_t noFixEvery = 7;
    double secondsPerSlot = 2.0;
};

class Recorder {
  public:
    // Opens a card (image file, device or image directory) whose area files exist. A card
    // whose service sector carries no signature or no ring yet gets the fresh sector that
    // marking writes, with `rsr_sectnum` at the area's first card sector (`imageRsrSectnum`
    // for an image directory, which has no card sectors of its own).
    static std::unique_ptr<Recorder> Open(const std::string& cardPath, std::string* error,
                                          uint32_t imageRsrSectnum = 0x2000);
    ~Recorder();

    uint32_t RingSlots() const;
    const card::ServiceSector& CardSector() const;
    card::Card& CardObject();

    // Writes the record and moves the ring's end to its last slot; on an empty ring the
    // beginning moves to the slot before its first one.
    bool WriteRecord(const RecordSpec& params, std::string* error = nullptr);
    // The ring bounds as slots, written to both copies.
    bool SetRing(uint32_t beginSlot, uint32_t endSlot);
    // Raw pieces for odd cards.
    bool WriteCardSector(const card::ServiceSector& ss);
    bool WriteSlotServiceSector(uint32_t slot, const card::ServiceSector& ss);
    bool WriteAreaSectors(uint32_t firstSector, uint32_t count, const uint8_t* data);
    bool ReadSlotServiceSector(uint32_t slot, card::ServiceSector& ss);

  private:
    struct Impl;
    explicit Recorder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Makes a card image directory: hc00info.hcf and hc01info.hcf with a fresh card service
// sector (ring unset, `rsr_sectnum` given) and sparse area files of the given sizes.
bool CreateImageDir(const std::string& directory, const std::vector<uint64_t>& areaFileBytes,
                    uint32_t rsrSectnum, std::string* error);

}  // namespace tarvel::recsim
