#include "card/service_sector.h"

#include <cstdio>
#include <cstring>

namespace tarvel::card {

bool ServiceSector::HasSignature() const {
    return std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

void InitServiceSector(ServiceSector& ss, uint32_t areaSectors, uint32_t stdFileSectors,
                       uint32_t lastFileSectors, uint32_t fileCount) {
    uint8_t* b = ss.data();
    std::memset(b, 0, 512);
    std::memcpy(b, kSignature, sizeof kSignature);
    PutLe32(b + 8, 203);
    PutLe32(b + 12, kUnset);
    b[21] = 1;  // mo
    b[22] = 1;  // md
    b[26] = 1;  // osd_flags
    PutLe32(b + 48, 0xAAAAAAAA);
    PutLe16(b + 52, 0xAAAA);
    PutLe16(b + 54, 0xAAAA);
    b[56] = 0xCA;
    b[57] = 0xCC;
    PutLe16(b + 58, 0xCCCC);
    b[61] = 0x77;
    PutLe16(b + 62, 0xDDDD);
    PutLe32(b + 64, 0xAAAAAAAA);
    PutLe32(b + 68, 0xDDDDDDDD);
    PutLe32(b + 72, 0xAAAAAAAA);
    PutLe16(b + 76, 2);
    PutLe16(b + 78, 16);
    b[82] = 0x77;
    b[83] = 0x77;
    PutLe32(b + 88, 1);  // rec_mode_flags: loop recording
    PutLe32(b + 104, areaSectors);
    PutLe32(b + 108, stdFileSectors);
    PutLe32(b + 112, lastFileSectors);
    PutLe32(b + 116, fileCount);
    PutLe32(b + 120, kUnset);
    PutLe32(b + 124, kUnset);
    PutLe32(b + 264, kUnset);
    PutLe32(b + 268, kUnset);
    static constexpr uint32_t kTail[] = {kUnset, kUnset, 0xF7EE5FAC, 0xE3E3E3E3,
                                         kUnset, kUnset, kUnset,     kUnset};
    for (size_t i = 0; i < std::size(kTail); ++i) {
        PutLe32(b + 320 + 4 * i, kTail[i]);
    }
    PutLe32(b + 372, 0xACACACAC);
    PutLe32(b + 376, 0xADADADAD);
    PutLe32(b + 380, 0xBABABABA);
    static constexpr uint8_t kTimer[8] = {0, 0, 0, 1, 1, 0, 0, 0};
    for (int t = 0; t < 4; ++t) {
        std::memcpy(ss.timer(t), kTimer, sizeof kTimer);
    }
}

std::string RecordDateText(const ServiceSector& ss) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d_%02d-%02d-%02d", ss.ye() + 2000, ss.mo(),
                  ss.md(), ss.ho(), ss.mi(), ss.se());
    return text;
}

std::string RecStateText(uint8_t recstate) {
    std::string text = "(";
    if (recstate & 1) {
        text += 'b';
    }
    if (recstate & 2) {
        text += 'c';
    }
    if (recstate & 4) {
        text += 'e';
    }
    return text + ")";
}

int32_t RecordSlotCount(const ServiceSector& ess, int32_t bssIndex, int32_t essIndex) {
    int64_t d = static_cast<int64_t>(essIndex) - bssIndex;
    if (d < 0) {
        d += ess.N_sectors_in_rsr() / kSlotSectors;
    }
    return static_cast<int32_t>(d + 1);
}

int32_t RecordDurationSeconds(const ServiceSector& bss, const ServiceSector& ess, int32_t bssIndex,
                              int32_t essIndex) {
    const uint64_t f = ess.f_cclk_copy() != 0 ? ess.f_cclk_copy() : kDefaultCclk;
    if (bss.recstate() & 1) {
        return static_cast<int32_t>((ess.cycles() - ess.startrec_cycles()) / f);
    }
    int32_t n = RecordSlotCount(ess, bssIndex, essIndex);
    if (n == 1) {
        return -1;
    }
    uint64_t d = ess.cycles() - bss.cycles();
    d += d / static_cast<uint64_t>(static_cast<uint32_t>(n - 1));
    return static_cast<int32_t>(d / f);
}

std::string RecordDurationText(int32_t seconds) {
    if (seconds < 0) {
        return "-- h -- min -- s";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d h %02d min %02d s", seconds / 3600, seconds % 3600 / 60,
                  seconds % 60);
    return text;
}

bool IsNextSlotOfRecord(const ServiceSector& first, int32_t a, const ServiceSector& candidate,
                        int32_t b, int32_t n) {
    if (first.poweron_uid0() != candidate.poweron_uid0() ||
        first.imei_sn() != candidate.imei_sn() ||
        first.startrec_cycles() != candidate.startrec_cycles()) {
        return false;
    }
    int64_t d = static_cast<int64_t>(b) - a;
    if (d < 0) {
        d += n;
    }
    return candidate.serv_label_number() - first.serv_label_number() == static_cast<uint32_t>(d);
}

RingValues DeriveRingValues(const ServiceSector& ss) {
    RingValues r;
    r.RingSlots = ss.N_sectors_in_rsr() / kSlotSectors;
    r.BeginSlot = (ss.rec_bgn_sectnum() - ss.rsr_sectnum()) >> 8;
    r.EndSlot = (ss.rec_end_sectnum() - ss.rsr_sectnum()) >> 8;
    return r;
}

}  // namespace tarvel::card
