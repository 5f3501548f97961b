#include "card/service_sector.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarvel::card {
namespace {

TEST(ServiceSectorTest, InitWritesTheDefaultsAndAreaValues) {
    ServiceSector ss;
    ss.bytes.fill(0x5A);
    InitServiceSector(ss, 15204352, 2097152, 524288, 8);
    EXPECT_TRUE(ss.HasSignature());
    EXPECT_EQ(ss.ss_version(), 203u);
    EXPECT_EQ(ss.serv_label_number(), kUnset);
    EXPECT_EQ(ss.N_sectors_in_rsr(), 15204352u);
    EXPECT_EQ(ss.N_sectors_in_standard_rsf(), 2097152u);
    EXPECT_EQ(ss.N_sectors_in_the_last_rsf(), 524288u);
    EXPECT_EQ(ss.N_rsf(), 8u);
    EXPECT_EQ(ss.rec_bgn_sectnum(), kUnset);
    EXPECT_EQ(ss.rec_end_sectnum(), kUnset);
    EXPECT_EQ(ss.rsr_sectnum(), kUnset);
    EXPECT_EQ(ss.rec_mode_flags(), 1u);
    EXPECT_EQ(ss.osd_flags(), 1);
    EXPECT_EQ(ss.mo(), 1);
    EXPECT_EQ(ss.md(), 1);
    EXPECT_EQ(ss.scale_flags(), 0xCA);
    EXPECT_EQ(ss.audio_param2(), 2);
    EXPECT_EQ(ss.audio_param3(), 16);
    // Reserved fields and the timers carry their fixed patterns.
    const uint8_t timer[8] = {0, 0, 0, 1, 1, 0, 0, 0};
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(std::memcmp(ss.timer(t), timer, 8), 0) << t;
    }
    EXPECT_EQ(GetLe32(ss.data() + 328), 0xF7EE5FACu);
    EXPECT_EQ(GetLe32(ss.data() + 380), 0xBABABABAu);
    EXPECT_EQ(ss.data()[61], 0x77);
    for (size_t i = 128; i < 256; ++i) {
        ASSERT_EQ(ss.data()[i], 0) << i;
    }
    for (size_t i = 448; i < 512; ++i) {
        ASSERT_EQ(ss.data()[i], 0) << i;
    }
}

TEST(ServiceSectorTest, NeverUsedRingHasSlotsZero) {
    ServiceSector ss;
    InitServiceSector(ss, 30720, 30720, 30720, 1);
    RingValues r = DeriveRingValues(ss);
    EXPECT_EQ(r.RingSlots, 120u);
    EXPECT_EQ(r.BeginSlot, 0u);
    EXPECT_EQ(r.EndSlot, 0u);
}

TEST(RecordTextTest, DateAndRecState) {
    ServiceSector ss;
    ss.set_ye(15);
    ss.set_mo(10);
    ss.set_md(13);
    ss.set_ho(9);
    ss.set_mi(5);
    ss.set_se(7);
    EXPECT_EQ(RecordDateText(ss), "2015-10-13_09-05-07");
    EXPECT_EQ(RecStateText(0), "()");
    EXPECT_EQ(RecStateText(5), "(be)");
    EXPECT_EQ(RecStateText(7), "(bce)");
    EXPECT_EQ(RecStateText(0xF8), "()");
}

TEST(RecordDurationTest, Cases) {
    ServiceSector bss, ess;
    ess.set_N_sectors_in_rsr(120 * 256);
    EXPECT_EQ(RecordSlotCount(ess, 100, 3), 24);
    EXPECT_EQ(RecordSlotCount(ess, 3, 3), 1);
    EXPECT_EQ(RecordSlotCount(ess, 3, 10), 8);

    // Start clock in the bss: from startrec_cycles; f_cclk_copy 0 is 196,608,000.
    bss.set_recstate(1);
    ess.set_startrec_cycles(1000);
    ess.set_cycles(1000 + 196608000ull * 61);
    EXPECT_EQ(RecordDurationSeconds(bss, ess, 3, 3), 61);
    EXPECT_EQ(RecordDurationText(61), "0 h 01 min 01 s");

    // Without it: the slot clocks plus one average interval.
    bss.set_recstate(0);
    EXPECT_EQ(RecordDurationSeconds(bss, ess, 5, 5), -1);
    EXPECT_EQ(RecordDurationText(-1), "-- h -- min -- s");
    ess.set_f_cclk_copy(1000);
    bss.set_cycles(0);
    ess.set_cycles(10000);  // 10 s over 4 intervals, plus 2.5 s
    EXPECT_EQ(RecordDurationSeconds(bss, ess, 1, 5), 12);
    EXPECT_EQ(RecordDurationText(3725), "1 h 02 min 05 s");
}

TEST(IsNextSlotOfRecordTest, IdentityAndRingDistance) {
    ServiceSector a, b;
    for (ServiceSector* s : {&a, &b}) {
        s->set_poweron_uid0(7);
        s->set_imei_sn(123);
        s->set_startrec_cycles(0x100000000ull + 5);
    }
    a.set_serv_label_number(0xFFFFFFFE);  // the label wraps
    b.set_serv_label_number(3);
    EXPECT_TRUE(IsNextSlotOfRecord(a, 115, b, 0, 120));  // 5 slots on, across the ring's end
    EXPECT_FALSE(IsNextSlotOfRecord(a, 115, b, 1, 120));
    b.set_startrec_cycles(5);  // differs only in the high half
    EXPECT_FALSE(IsNextSlotOfRecord(a, 115, b, 0, 120));
}

}  // namespace
}  // namespace tarvel::card
