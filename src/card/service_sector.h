#pragma once
// The 512-byte service sector: the card's settings and ring state (two copies, in the
// first sectors of hc00info.hcf and hc01info.hcf) and, in the same layout, the record
// service sector that the recorder stamps into the last sector of every slot it records.

#include <array>
#include <cstdint>
#include <string>

#include "media/bytes.h"

namespace tarvel::card {

inline constexpr uint32_t kSlotSectors = 256;
inline constexpr uint32_t kUnset = 0xFFFFFFFF;
inline constexpr uint32_t kDefaultCclk = 196'608'000;  // f_cclk_copy 0 stands for this
inline constexpr uint8_t kSignature[8] = {0xC1, 0x4F, 0xEB, 0x41, 0x10, 0xCE, 0x81, 0x0F};
inline constexpr uint32_t kHighestKnownVersion = 203;

#define TARVEL_SS_FIELD(type, get, put, name, offset) \
    type name() const {                               \
        return get(bytes.data() + (offset));          \
    }                                                 \
    void set_##name(type v) {                         \
        put(bytes.data() + (offset), v);              \
    }
#define TARVEL_SS_U8(name, offset) \
    uint8_t name() const {         \
        return bytes[offset];      \
    }                              \
    void set_##name(uint8_t v) {   \
        bytes[offset] = v;         \
    }

struct ServiceSector {
    std::array<uint8_t, 512> bytes{};

    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    bool HasSignature() const;

    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, ss_version, 8)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, serv_label_number, 12)
    TARVEL_SS_U8(recstate, 16)
    TARVEL_SS_FIELD(uint16_t, GetLe16, PutLe16, firmware_version, 18)
    TARVEL_SS_U8(ye, 20)
    TARVEL_SS_U8(mo, 21)
    TARVEL_SS_U8(md, 22)
    TARVEL_SS_U8(ho, 23)
    TARVEL_SS_U8(mi, 24)
    TARVEL_SS_U8(se, 25)
    TARVEL_SS_U8(osd_flags, 26)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, f_cclk_copy, 28)
    TARVEL_SS_FIELD(uint64_t, GetLe64, PutLe64, cycles, 32)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, dev_uid, 40)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, battery_adc, 44)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, vbitrate, 48)
    TARVEL_SS_FIELD(uint16_t, GetLe16, PutLe16, resolution_x, 52)
    TARVEL_SS_FIELD(uint16_t, GetLe16, PutLe16, resolution_y, 54)
    TARVEL_SS_U8(scale_flags, 56)  // bit 1 progscale, bit 0 fldcoding
    TARVEL_SS_U8(av_quality_level, 60)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, audio_param1, 72)
    TARVEL_SS_FIELD(uint16_t, GetLe16, PutLe16, audio_param2, 76)
    TARVEL_SS_FIELD(uint16_t, GetLe16, PutLe16, audio_param3, 78)
    TARVEL_SS_U8(audio_input_conf, 80)
    TARVEL_SS_U8(audio_vox_level, 81)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, rec_mode_flags, 88)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, N_sectors_in_rsr, 104)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, N_sectors_in_standard_rsf, 108)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, N_sectors_in_the_last_rsf, 112)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, N_rsf, 116)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, rec_bgn_sectnum, 120)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, rec_end_sectnum, 124)
    TARVEL_SS_FIELD(uint64_t, GetLe64, PutLe64, startrec_cycles, 256)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, poweron_uid0, 264)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, imei_sn, 268)
    TARVEL_SS_FIELD(uint32_t, GetLe32, PutLe32, rsr_sectnum, 344)

    uint8_t progscale() const { return (scale_flags() >> 1) & 1; }
    uint8_t fldcoding() const { return scale_flags() & 1; }

    // The two configuration boxes of a record service sector (128 bytes at 128).
    static constexpr size_t kConfigOffset = 128;
    static constexpr size_t kConfigSize = 128;
    // The position text of a record service sector (64 bytes at 448).
    static constexpr size_t kPositionOffset = 448;
    static constexpr size_t kPositionSize = 64;

    // Start timer t (0..3): 8 bytes at 384 + 8t; byte 0 is the mode, the rest BCD.
    static constexpr size_t kTimerOffset = 384;
    uint8_t* timer(int t) { return bytes.data() + kTimerOffset + 8 * t; }
    const uint8_t* timer(int t) const { return bytes.data() + kTimerOffset + 8 * t; }
};

#undef TARVEL_SS_FIELD
#undef TARVEL_SS_U8

// Fills every byte with the defaults the program writes to a fresh card, with the area
// values of the card state (all 0 when the card is not marked out).
void InitServiceSector(ServiceSector& ss, uint32_t areaSectors, uint32_t stdFileSectors,
                       uint32_t lastFileSectors, uint32_t fileCount);

// "2015-10-13_09-05-07" from the date fields.
std::string RecordDateText(const ServiceSector& ss);

// "(be)" for 5, "()" for 0.
std::string RecStateText(uint8_t recstate);

// Slots from the record's first (bss) to its last (ess) service sector, wrapping the ring.
int32_t RecordSlotCount(const ServiceSector& ess, int32_t bssIndex, int32_t essIndex);

// Duration in seconds, or -1 when a one-slot record carries no start clock.
int32_t RecordDurationSeconds(const ServiceSector& bss, const ServiceSector& ess, int32_t bssIndex,
                              int32_t essIndex);

// "1 h 02 min 05 s", or "-- h -- min -- s" for a negative duration.
std::string RecordDurationText(int32_t seconds);

// Whether `candidate` at slot b continues the record whose sector `first` is at slot a in
// a ring of n slots.
bool IsNextSlotOfRecord(const ServiceSector& first, int32_t a, const ServiceSector& candidate,
                        int32_t b, int32_t n);

// The ring values derived from the card's service sector; unsigned 32-bit arithmetic.
struct RingValues {
    uint32_t RingSlots = 0;
    uint32_t BeginSlot = 0;
    uint32_t EndSlot = 0;
};
RingValues DeriveRingValues(const ServiceSector& ss);

}  // namespace tarvel::card
