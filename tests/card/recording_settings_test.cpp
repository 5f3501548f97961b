#include "card/recording_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "card/card.h"
#include "support/fixtures.h"

namespace tarvel::card {
namespace {

ServiceSector FreshSector() {
    ServiceSector ss;
    InitServiceSector(ss, 30720, 30720, 30720, 1);
    return ss;
}

void PutTimer(ServiceSector& ss, int t, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), ss.timer(t));
}

TimerRow Row(bool enabled, TimerRepeat repeat, int y, int mo, int d, int h, int mi, int dh,
             int dm) {
    return {enabled, repeat, y, mo, d, h, mi, dh, dm};
}

TEST(RecordingSettingsTest, LoadsTheSectorAsTheWindowShowsIt) {
    struct Case {
        const char* name;
        std::function<void(ServiceSector&)> patch;
        std::function<void(RecordingSettings&)> expect;  // changes from a fresh sector's
    };
    const Case cases[] = {
        {"fresh sector", [](ServiceSector&) {}, [](RecordingSettings&) {}},
        {"quality 1", [](ServiceSector& ss) { ss.set_av_quality_level(1); },
         [](RecordingSettings& s) { s.quality = kQualityMedium; }},
        {"quality 2", [](ServiceSector& ss) { ss.set_av_quality_level(2); },
         [](RecordingSettings& s) { s.quality = kQualityLow; }},
        {"quality 3", [](ServiceSector& ss) { ss.set_av_quality_level(3); },
         [](RecordingSettings& s) { s.quality = kQualityMedium; }},
        {"quality 200", [](ServiceSector& ss) { ss.set_av_quality_level(200); },
         [](RecordingSettings& s) { s.quality = kQualityMedium; }},
        {"only bit 0 of the flags counts",
         [](ServiceSector& ss) {
             ss.set_rec_mode_flags(0xFFFFFFFE);
             ss.set_osd_flags(0xFE);
         },
         [](RecordingSettings& s) { s.loopRecording = s.overlay = false; }},
        {"microphone with AGC", [](ServiceSector& ss) { ss.set_audio_input_conf(1); },
         [](RecordingSettings& s) { s.agc = true; }},
        {"line input", [](ServiceSector& ss) { ss.set_audio_input_conf(2); },
         [](RecordingSettings& s) { s.audioInput = AudioInput::Line; }},
        {"reserved audio input", [](ServiceSector& ss) { ss.set_audio_input_conf(3); },
         [](RecordingSettings&) {}},
        {"vox 9", [](ServiceSector& ss) { ss.set_audio_vox_level(9); },
         [](RecordingSettings& s) { s.voxLevel = 9; }},
        {"vox 12 at the end of the bar", [](ServiceSector& ss) { ss.set_audio_vox_level(12); },
         [](RecordingSettings& s) { s.voxLevel = 9; }},
        {"timer rows of every mode",
         [](ServiceSector& ss) {
             PutTimer(ss, 0, {0x01, 0x30, 0x07, 0x29, 0x02, 0x16, 0x15, 0x01});
             PutTimer(ss, 1, {0x02, 0x05, 0x07, 0x31, 0x12, 0x99, 0x59, 0x99});
             PutTimer(ss, 2, {0x03, 0x00, 0x23, 0x14, 0x03, 0x23, 0x00, 0x00});
         },
         [](RecordingSettings& s) {
             s.timers[0] = Row(true, TimerRepeat::Once, 2016, 2, 29, 7, 30, 1, 15);
             s.timers[1] = Row(true, TimerRepeat::EveryDay, 2099, 12, 31, 7, 5, 99, 59);
             s.timers[2] = Row(true, TimerRepeat::Weekly, 2023, 3, 14, 23, 0, 0, 0);
         }},
        {"a disabled row keeps its date",
         [](ServiceSector& ss) {
             PutTimer(ss, 1, {0x00, 0x45, 0x12, 0x01, 0x06, 0x30, 0x30, 0x00});
         },
         [](RecordingSettings& s) {
             s.timers[1] = Row(false, TimerRepeat::Once, 2030, 6, 1, 12, 45, 0, 30);
         }},
        {"unknown mode byte is once",
         [](ServiceSector& ss) {
             PutTimer(ss, 0, {0x07, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00});
         },
         [](RecordingSettings& s) { s.timers[0].enabled = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSector ss = FreshSector();
        c.patch(ss);
        RecordingSettings expected;
        c.expect(expected);
        EXPECT_EQ(LoadRecordingSettings(ss), expected);
    }
}

TEST(RecordingSettingsTest, SlotsThatAreNotDatesLoadAsFreshRows) {
    const std::vector<std::vector<uint8_t>> bad = {
        {0x01, 0x75, 0x07, 0x01, 0x01, 0x20, 0x00, 0x01},  // minute 75
        {0x01, 0x00, 0x24, 0x01, 0x01, 0x20, 0x00, 0x01},  // hour 24
        {0x01, 0x00, 0x07, 0x00, 0x01, 0x20, 0x00, 0x01},  // day 0
        {0x01, 0x00, 0x07, 0x01, 0x13, 0x20, 0x00, 0x01},  // month 13
        {0x01, 0x00, 0x07, 0x01, 0x00, 0x20, 0x00, 0x01},  // month 0
        {0x01, 0x00, 0x07, 0x29, 0x02, 0x23, 0x00, 0x01},  // 2023-02-29
        {0x01, 0x00, 0x07, 0x31, 0x04, 0x23, 0x00, 0x01},  // 31 April
        {0x01, 0x0A, 0x07, 0x01, 0x01, 0x20, 0x00, 0x01},  // a nibble above 9
        {0x01, 0x00, 0x07, 0x01, 0x01, 0xA0, 0x00, 0x01},  // year nibble
        {0x02, 0x00, 0x07, 0x01, 0x01, 0x20, 0x60, 0x01},  // duration 60 minutes
        {0x03, 0x00, 0x07, 0x01, 0x01, 0x20, 0x00, 0xF1},  // duration hours nibble
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        ServiceSector ss = FreshSector();
        PutTimer(ss, 1, bad[i]);
        PutTimer(ss, 2, {0x01, 0x30, 0x07, 0x29, 0x02, 0x16, 0x15, 0x01});
        const RecordingSettings s = LoadRecordingSettings(ss);
        EXPECT_EQ(s.timers[1], TimerRow{});
        EXPECT_TRUE(s.timers[2].enabled);  // a bad row spoils only itself
    }
}

TEST(RecordingSettingsTest, SavesExactlyTheBytesOfTheWindow) {
    struct Case {
        const char* name;
        std::function<void(RecordingSettings&)> change;
        std::function<void(ServiceSector&)> expect;  // changes to the loaded sector
    };
    const Case cases[] = {
        {"quality low", [](RecordingSettings& s) { s.quality = kQualityLow; },
         [](ServiceSector& ss) { ss.set_av_quality_level(2); }},
        {"quality medium", [](RecordingSettings& s) { s.quality = kQualityMedium; },
         [](ServiceSector& ss) { ss.set_av_quality_level(1); }},
        {"loop and overlay off", [](RecordingSettings& s) { s.loopRecording = s.overlay = false; },
         [](ServiceSector& ss) {
             ss.set_rec_mode_flags(0x80000000);
             ss.set_osd_flags(0xF0);
         }},
        {"AGC", [](RecordingSettings& s) { s.agc = true; },
         [](ServiceSector& ss) { ss.set_audio_input_conf(1); }},
        {"line input stores 2 even with AGC checked",
         [](RecordingSettings& s) {
             s.agc = true;
             s.audioInput = AudioInput::Line;
         },
         [](ServiceSector& ss) { ss.set_audio_input_conf(2); }},
        {"vox", [](RecordingSettings& s) { s.voxLevel = 4; },
         [](ServiceSector& ss) { ss.set_audio_vox_level(4); }},
        {"once at 07:30 on 2016-02-29 for 1 h 15 min",
         [](RecordingSettings& s) {
             s.timers[0] = Row(true, TimerRepeat::Once, 2016, 2, 29, 7, 30, 1, 15);
         },
         [](ServiceSector& ss) {
             PutTimer(ss, 0, {0x01, 0x30, 0x07, 0x29, 0x02, 0x16, 0x15, 0x01});
         }},
        {"every day and weekly; year 2023 and 07:05",
         [](RecordingSettings& s) {
             s.timers[1] = Row(true, TimerRepeat::EveryDay, 2023, 11, 9, 7, 5, 0, 45);
             s.timers[2] = Row(true, TimerRepeat::Weekly, 2023, 1, 1, 0, 0, 99, 59);
         },
         [](ServiceSector& ss) {
             PutTimer(ss, 1, {0x02, 0x05, 0x07, 0x09, 0x11, 0x23, 0x45, 0x00});
             PutTimer(ss, 2, {0x03, 0x00, 0x00, 0x01, 0x01, 0x23, 0x59, 0x99});
         }},
        {"a disabled row stores mode 0 and still its values",
         [](RecordingSettings& s) {
             s.timers[0] = Row(false, TimerRepeat::Weekly, 2031, 12, 24, 18, 0, 2, 0);
         },
         [](ServiceSector& ss) {
             PutTimer(ss, 0, {0x00, 0x00, 0x18, 0x24, 0x12, 0x31, 0x00, 0x02});
         }},
        {"values beyond their range are held at the bound",
         [](RecordingSettings& s) {
             s.quality = 7;
             s.voxLevel = 12;
             s.timers[0] = Row(true, TimerRepeat::Once, 2016, 2, 29, 30, 75, 120, -3);
         },
         [](ServiceSector& ss) {
             ss.set_av_quality_level(0);
             ss.set_audio_vox_level(9);
             PutTimer(ss, 0, {0x01, 0x59, 0x23, 0x29, 0x02, 0x16, 0x00, 0x99});
         }},
    };
    // Every byte the settings do not own carries a pattern that must survive, timer slot 3
    // and the other bits of both flag fields included.
    ServiceSector base;
    for (size_t i = 0; i < base.bytes.size(); ++i) {
        base.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    base.set_av_quality_level(0);
    base.set_rec_mode_flags(0x80000001);
    base.set_osd_flags(0xF1);
    base.set_audio_input_conf(0);
    base.set_audio_vox_level(0);
    for (int t = 0; t < 3; ++t) {
        PutTimer(base, t, {0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00});
    }
    ASSERT_EQ(LoadRecordingSettings(base), RecordingSettings{});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSettings s = LoadRecordingSettings(base);
        c.change(s);
        ServiceSector saved = base;
        SaveRecordingSettings(s, saved);
        ServiceSector expected = base;
        c.expect(expected);
        for (size_t i = 0; i < 512; ++i) {
            EXPECT_EQ(saved.bytes[i], expected.bytes[i]) << "byte " << i;
        }
    }
}

TEST(RecordingSettingsTest, LoadThenSaveChangesOnlyWhatTheWindowNormalises) {
    // Quality 3 comes back as Medium (1); the reserved audio input as the microphone; the
    // rest of the sector as it was.
    ServiceSector ss = FreshSector();
    ss.set_av_quality_level(3);
    ss.set_audio_input_conf(3);
    PutTimer(ss, 0, {0x03, 0x59, 0x23, 0x28, 0x02, 0x99, 0x00, 0x00});
    PutTimer(ss, 3, {0xEE, 0xFF, 0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78});
    ServiceSector saved = ss;
    SaveRecordingSettings(LoadRecordingSettings(ss), saved);
    ServiceSector expected = ss;
    expected.set_av_quality_level(1);
    expected.set_audio_input_conf(0);
    EXPECT_EQ(saved.bytes, expected.bytes);
}

TEST(RecordingSettingsTest, LabelsAndWeeklyCaptions) {
    EXPECT_EQ(QualityLabel(kQualityLow), "Low");
    EXPECT_EQ(QualityLabel(kQualityMedium), "Medium");
    EXPECT_EQ(QualityLabel(kQualityHigh), "High");
    EXPECT_EQ(VoxLabel(0), "Disabled");
    EXPECT_EQ(VoxLabel(1), "Level 1");
    EXPECT_EQ(VoxLabel(9), "Level 9");
    const std::pair<TimerRow, const char*> captions[] = {
        {Row(false, TimerRepeat::Once, 2000, 1, 1, 0, 0, 0, 0), "every Saturday"},
        {Row(false, TimerRepeat::Once, 2016, 2, 29, 0, 0, 0, 0), "every Monday"},
        {Row(false, TimerRepeat::Once, 2023, 3, 14, 0, 0, 0, 0), "every Tuesday"},
        {Row(false, TimerRepeat::Once, 2036, 2, 29, 0, 0, 0, 0), "every Friday"},
        {Row(false, TimerRepeat::Once, 2099, 12, 31, 0, 0, 0, 0), "every Thursday"},
        {Row(false, TimerRepeat::Once, 2024, 9, 1, 0, 0, 0, 0), "every Sunday"},
        {Row(false, TimerRepeat::Once, 2024, 9, 4, 0, 0, 0, 0), "every Wednesday"},
    };
    for (const auto& [row, caption] : captions) {
        EXPECT_EQ(WeeklyCaption(row), caption) << row.year << "-" << row.month << "-" << row.day;
    }
}

TEST(RecordingSettingsTest, EveryDayAndWeeklyExcludeEachOther) {
    TimerRow row;
    row.enabled = true;
    SetEveryDay(row, true);
    EXPECT_EQ(TimerMode(row), 2);
    SetWeekly(row, true);
    EXPECT_FALSE(row.everyDay());
    EXPECT_EQ(TimerMode(row), 3);
    SetEveryDay(row, false);  // not the checked one: nothing changes
    EXPECT_EQ(TimerMode(row), 3);
    SetEveryDay(row, true);
    EXPECT_FALSE(row.weekly());
    SetEveryDay(row, false);
    EXPECT_EQ(TimerMode(row), 1);
    row.enabled = false;
    SetWeekly(row, true);
    EXPECT_EQ(TimerMode(row), 0);
}

TEST(RecordingSettingsTest, EnablingAStartInThePastMovesItToNow) {
    const LocalDateTime now{2026, 12, 13, 7, 30, 20};
    struct Case {
        const char* name;
        TimerRow row;
        bool enable;
        bool moved;
    };
    const Case cases[] = {
        {"yesterday", Row(false, TimerRepeat::Once, 2026, 12, 12, 23, 59, 1, 0), true, true},
        {"fresh row", TimerRow{}, true, true},
        {"earlier today", Row(false, TimerRepeat::Weekly, 2026, 12, 13, 7, 29, 1, 0), true, true},
        {"this minute, seconds later", Row(false, TimerRepeat::Once, 2026, 12, 13, 7, 30, 1, 0),
         true, true},
        {"later today", Row(false, TimerRepeat::Once, 2026, 12, 13, 7, 31, 1, 0), true, false},
        {"tomorrow at midnight", Row(false, TimerRepeat::Once, 2026, 12, 14, 0, 0, 1, 0), true,
         false},
        {"disabling", Row(true, TimerRepeat::EveryDay, 2020, 1, 1, 0, 0, 1, 0), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimerRow row = c.row;
        EXPECT_EQ(SetTimerEnabled(row, c.enable, now), c.moved);
        TimerRow expected = c.row;
        expected.enabled = c.enable;
        if (c.moved) {
            expected.year = 2026;
            expected.month = 12;
            expected.day = 13;
            expected.hour = 7;
            expected.minute = 30;
        }
        EXPECT_EQ(row, expected);
    }
    // The enable box at the current time exactly: not in the past.
    TimerRow row = Row(false, TimerRepeat::Once, 2026, 12, 13, 7, 30, 0, 5);
    EXPECT_FALSE(SetTimerEnabled(row, true, {2026, 12, 13, 7, 30, 0}));
}

TEST(RecordingSettingsTest, SaveToCardWritesBothCopiesOrSaysItCouldNot) {
    test::TempDir dir;
    const std::string img = dir / "card.img";
    test::MakeVolume(img, {64ull << 20, 32, 1, 0});
    test::PutCardFiles(img, 0, {4u << 20});
    Card card(img, false);
    ASSERT_TRUE(card.OpenCardVolume());
    ASSERT_TRUE(card.State().MarkedOut);
    // The copies as marking leaves them, with a pattern in timer slot 3.
    const CardState& st = card.State();
    InitServiceSector(card.Buffer(), st.AreaSectors, st.StdFileSectors, st.LastFileSectors,
                      st.AreaFileCount());
    PutTimer(card.Buffer(), 3, {0x03, 0x11, 0x22, 0x01, 0x02, 0x33, 0x44, 0x55});
    ASSERT_TRUE(card.WriteServiceSector());
    ASSERT_TRUE(card.OpenCardVolume());
    const ServiceSector before = card.Buffer();
    const auto volumeBefore = test::ReadBytes(img, 0, 64ull << 20);

    RecordingSettings s = LoadRecordingSettings(card.Buffer());
    s.quality = kQualityLow;
    s.timers[0] = Row(true, TimerRepeat::Once, 2036, 2, 29, 7, 30, 1, 15);
    ASSERT_TRUE(SaveSettingsToCard(card, s));
    ServiceSector expected = before;
    expected.set_av_quality_level(2);
    PutTimer(expected, 0, {0x01, 0x30, 0x07, 0x29, 0x02, 0x36, 0x15, 0x01});
    EXPECT_EQ(card.Buffer().bytes, expected.bytes);

    auto volumeAfter = test::ReadBytes(img, 0, 64ull << 20);
    for (uint32_t sector : {card.State().Info0Sector, card.State().Info1Sector}) {
        const auto at = volumeAfter.begin() + static_cast<std::ptrdiff_t>(sector) * 512;
        EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), at)) << sector;
        std::copy(volumeBefore.begin() + static_cast<std::ptrdiff_t>(sector) * 512,
                  volumeBefore.begin() + static_cast<std::ptrdiff_t>(sector + 1) * 512, at);
    }
    EXPECT_TRUE(volumeAfter == volumeBefore) << "bytes beyond the two copies changed";

    // A card image is never written: the save says so.
    const std::string image = dir / "image";
    std::filesystem::create_directory(image);
    for (const char* name : {"hc00info.hcf", "hc01info.hcf", "hcpt0000.hcf"}) {
        std::ofstream(image + "/" + name).put('\0');
    }
    std::filesystem::resize_file(image + "/hcpt0000.hcf", 2 << 20);
    Card imageCard(image, true);
    ASSERT_TRUE(imageCard.OpenCardVolume());
    ASSERT_TRUE(imageCard.State().MarkedOut);
    const ServiceSector imageBuffer = imageCard.Buffer();
    EXPECT_FALSE(SaveSettingsToCard(imageCard, s));
    EXPECT_EQ(imageCard.Buffer().bytes, imageBuffer.bytes);
    EXPECT_EQ(std::filesystem::file_size(image + "/hc00info.hcf"), 1u);

    // Nor is a card whose info files lack their area files.
    const std::string unmarked = dir / "unmarked.img";
    test::MakeVolume(unmarked, {64ull << 20, 32, 1, 0});
    test::PutFile(unmarked, 0, "HC00INFO.HCF", 1024);
    test::PutFile(unmarked, 0, "HC01INFO.HCF", 1024);
    const std::string unmarkedBefore = test::FileDigest(unmarked);
    Card unmarkedCard(unmarked, false);
    ASSERT_TRUE(unmarkedCard.OpenCardVolume());
    ASSERT_FALSE(unmarkedCard.State().MarkedOut);
    EXPECT_FALSE(SaveSettingsToCard(unmarkedCard, s));
    EXPECT_EQ(test::FileDigest(unmarked), unmarkedBefore);
}

}  // namespace
}  // namespace tarvel::card
