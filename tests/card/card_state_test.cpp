#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "card/card.h"
#include "card/card_status.h"
#include "support/fixtures.h"

namespace tarvel::card {
namespace {

using test::MakeVolume;
using test::PutCardFiles;
using test::TempDir;

constexpr uint64_t kMiB = 1 << 20;

std::string StatusText(Card& card) {
    EXPECT_TRUE(card.OpenCardVolume());
    return ShowCardStatus(card).text;
}

TEST(CardStateTest, FreshNotFormattedAndMarkedOutVolumes) {
    TempDir dir;
    const std::string img = dir / "card.img";
    MakeVolume(img, {64 * kMiB, 32, 1, 0});
    Card card(img, false);
    EXPECT_EQ(StatusText(card), "Removable media " + img + " is not marked out!\nVolume 64MB");
    EXPECT_EQ(card.MainButton(), MainCommand::MarkOut);
    EXPECT_FALSE(card.SettingsEnabled());
    EXPECT_FALSE(card.RecordsEnabled());
    CardStatusView v = ShowCardStatus(card);
    EXPECT_EQ(v.timer, StatusIcon::Warning);
    EXPECT_EQ(ShowCardUsage(card, false).text, std::string(36, '='));

    PutCardFiles(img, 0, {4 * kMiB, 2 * kMiB, 1 * kMiB});
    EXPECT_EQ(StatusText(card),
              "Removable media " + img + " is marked out.\nRecords area: 9MB of 64MB");
    EXPECT_EQ(card.MainButton(), MainCommand::Clear);
    EXPECT_TRUE(card.SettingsEnabled());
    const CardState& s = card.State();
    EXPECT_EQ(s.AreaFileCount(), 3u);
    EXPECT_EQ(s.StdFileSectors, 8192u);
    EXPECT_EQ(s.LastFileSectors, 2048u);
    // Every file but the last counts with the first file's size.
    EXPECT_EQ(s.AreaSectors, 8192u * 2 + 2048);
    // The 1 MiB last file is no whole area entry of the directory search.
    EXPECT_EQ(s.DirAreaSectors, 8192u + 4096);
    EXPECT_NE(s.Info0Sector, 0u);
    EXPECT_NE(s.Info1Sector, 0u);
    EXPECT_GT(s.AreaFirstSector, s.Info1Sector);

    // A foreign file keeps a marked card marked out.
    test::PutFile(img, 0, "NOTES.TXT", 10);
    EXPECT_TRUE(card.OpenCardVolume());
    EXPECT_TRUE(card.State().MarkedOut);

    // A used volume without the card's files is "not formatted".
    const std::string used = dir / "used.img";
    MakeVolume(used, {64 * kMiB, 32, 1, 0});
    test::PutFile(used, 0, "NOTES.TXT", 10);
    Card other(used, false);
    EXPECT_EQ(StatusText(other), "Removable media " + used + " is not formatted!\nVolume 64MB");
    EXPECT_EQ(other.MainButton(), MainCommand::Format);
    EXPECT_TRUE(other.MainButtonEnabled());

    // A FAT16 volume of 16 MiB and a 64 KiB file with a FAT boot sector: no FAT32 fits, so
    // "Format card" is not offered (mkfs.fat would make a FAT32 of a few clusters).
    const std::string small = dir / "small.img";
    MakeVolume(small, {16 * kMiB, 16, 1, 0});
    std::vector<uint8_t> boot = test::ReadBytes(small, 0, 512);
    const std::string tiny = dir / "tiny.img";
    std::ofstream(tiny).write(reinterpret_cast<const char*>(boot.data()), 512);
    std::filesystem::resize_file(tiny, 64 * 1024);
    for (const std::string& path : {small, tiny}) {
        Card c(path, false);
        ASSERT_TRUE(c.OpenCardVolume()) << path;
        EXPECT_EQ(c.MainButton(), MainCommand::Format) << path;
        EXPECT_FALSE(c.MainButtonEnabled()) << path;
    }
}

TEST(CardStateTest, AreaFirstEntryOfOneAndAHalfMiBIsFoundButNotCounted) {
    TempDir dir;
    const std::string img = dir / "card.img";
    MakeVolume(img, {64 * kMiB, 32, 1, 8192});
    PutCardFiles(img, 8192, {3 * kMiB / 2, 2 * kMiB});
    Card card(img, false);
    ASSERT_TRUE(card.OpenCardVolume());
    EXPECT_EQ(card.PartitionStart(), 8192u);
    EXPECT_NE(card.State().AreaFirstSector, 0u);
    EXPECT_EQ(card.State().DirAreaSectors, 0u);
}

TEST(CardStateTest, Fat16CardIsNotFormattedAndNeverFresh) {
    TempDir dir;
    const std::string img = dir / "card.img";
    MakeVolume(img, {48 * kMiB, 16, 0, 0});
    Card card(img, false);
    ASSERT_TRUE(card.OpenCardVolume());
    EXPECT_FALSE(card.State().VolumeEmpty);
    EXPECT_EQ(StateOf(card), CardStateKind::NotFormatted);
}

TEST(CardStateTest, ImageDirectoryHoldsTheArea) {
    TempDir dir;
    for (const char* name : {"hc00info.hcf", "HC01INFO.HCF"}) {
        std::ofstream(dir / name).put('\0');
    }
    const uint64_t sizes[] = {1024 * kMiB, 1024 * kMiB, 256 * kMiB};
    for (int i = 0; i < 3; ++i) {
        std::ofstream(dir / AreaFileName(i)).put('\0');
        std::filesystem::resize_file(dir / AreaFileName(i), sizes[i]);
    }
    Card card(dir.path(), true);
    EXPECT_EQ(StatusText(card), "SD-card image is marked out.\nRecords area: 2.25GB of 2.25GB");
    EXPECT_EQ(card.State().AreaSectors, 4718592u);
    EXPECT_EQ(card.State().Info0Sector, kUnset);
    EXPECT_FALSE(card.MainButtonEnabled());
    EXPECT_FALSE(card.SettingsEnabled());
    EXPECT_TRUE(card.RecordsEnabled());
    // The buffer is read from hc00info.hcf: here one zero byte over the defaults.
    EXPECT_EQ(card.Buffer().data()[0], 0);
    EXPECT_EQ(card.Buffer().data()[1], kSignature[1]);
    EXPECT_FALSE(card.WriteServiceSector());

    // An area file that is no whole number of sectors unmarks the card.
    std::filesystem::resize_file(dir / AreaFileName(2), 256 * kMiB + 1);
    ASSERT_TRUE(card.OpenCardVolume());
    EXPECT_FALSE(card.State().MarkedOut);
}

TEST(CardStateTest, AFolderWithoutTheCardsFilesOrWithUnreadableOnesOffersNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // made as 4 MiB regular files, "fifo:NAME" as a FIFO
        CardStateKind state;
        std::string text;  // after "DIR" or "SD-card image"
    };
    const Case cases[] = {
        {"an empty folder",
         {},
         CardStateKind::NotCardImage,
         " is not a card image:\nhc00info.hcf is missing"},
        {"no second info file",
         {"hc00info.hcf", "hcpt0000.hcf"},
         CardStateKind::NotCardImage,
         " is not a card image:\nhc01info.hcf is missing"},
        {"no area file",
         {"hc00info.hcf", "hc01info.hcf"},
         CardStateKind::NotCardImage,
         " is not a card image:\nhcpt0000.hcf is missing"},
        {"the second area file is a FIFO",
         {"hc00info.hcf", "hc01info.hcf", "hcpt0000.hcf", "fifo:hcpt0001.hcf", "hcpt0002.hcf"},
         CardStateKind::Damaged,
         " is damaged!\nhcpt0001.hcf cannot be read"},
        {"an info file is a FIFO",
         {"fifo:hc00info.hcf", "hc01info.hcf", "hcpt0000.hcf"},
         CardStateKind::Damaged,
         " is damaged!\nhc00info.hcf cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& f : c.files) {
            if (f.rfind("fifo:", 0) == 0) {
                ASSERT_EQ(::mkfifo((dir / f.substr(5)).c_str(), 0600), 0);
            } else {
                std::ofstream(dir / f).put('\0');
                std::filesystem::resize_file(dir / f, 4 * kMiB);
            }
        }
        Card card(dir.path(), true);
        ASSERT_TRUE(card.OpenCardVolume());
        EXPECT_EQ(StateOf(card), c.state);
        const CardStatusView v = ShowCardStatus(card);
        const std::string prefix =
            c.state == CardStateKind::Damaged ? "SD-card image" : "The folder " + dir.path();
        EXPECT_EQ(v.text, prefix + c.text);
        EXPECT_EQ(v.timer, StatusIcon::Warning);
        EXPECT_EQ(ShowCardUsage(card, false).text, std::string(36, '='));
        // Nothing is offered that cannot work on a folder.
        EXPECT_EQ(card.MainButton(), MainCommand::Clear);
        EXPECT_FALSE(card.MainButtonEnabled());
        EXPECT_FALSE(card.SettingsEnabled());
        EXPECT_FALSE(card.RecordsEnabled());
    }
}

TEST(CardStatusTest, IconsFollowTheServiceSector) {
    TempDir dir;
    const std::string img = dir / "card.img";
    MakeVolume(img, {64 * kMiB, 32, 1, 0});
    PutCardFiles(img, 0, {4 * kMiB});
    Card card(img, false);
    ASSERT_TRUE(card.OpenCardVolume());
    ServiceSector& ss = card.Buffer();
    struct Case {
        uint8_t quality;
        int stars;
    } cases[] = {{0, 3}, {1, 2}, {2, 1}, {3, 3}};
    for (const Case& c : cases) {
        ss.set_av_quality_level(c.quality);
        CardStatusView v = ShowCardStatus(card);
        int stars = 0;
        for (int i = 0; i < 3; ++i) {
            stars += v.quality[i] == StatusIcon::Star;
        }
        EXPECT_EQ(stars, c.stars) << int(c.quality);
    }
    ss.set_osd_flags(0);
    ss.set_rec_mode_flags(0);
    ss.set_audio_input_conf(1);
    ss.set_audio_vox_level(3);
    ss.timer(2)[0] = 2;
    CardStatusView v = ShowCardStatus(card);
    EXPECT_EQ(v.quality[3], StatusIcon::Empty);
    EXPECT_EQ(v.loop, StatusIcon::Wall);
    EXPECT_EQ(v.audioLabel, "AGC, Vox 3");
    EXPECT_EQ(v.timer, StatusIcon::Clock);
    ss.set_audio_input_conf(6);  // only the low two bits count
    ss.set_audio_vox_level(0xF0);
    EXPECT_EQ(ShowCardStatus(card).audioLabel, "LINE");
}

TEST(CardUsageTest, OccupiedSpanWrapsTheRing) {
    TempDir dir;
    const std::string img = dir / "card.img";
    MakeVolume(img, {64 * kMiB, 32, 1, 0});
    PutCardFiles(img, 0, {15 * kMiB});  // 30,720 sectors: 120 slots
    Card card(img, false);
    ASSERT_TRUE(card.OpenCardVolume());
    ServiceSector& ss = card.Buffer();
    ss.set_rsr_sectnum(1000);
    ss.set_rec_bgn_sectnum(1000 + 100 * 256);
    ss.set_rec_end_sectnum(1000 + 3 * 256);
    CardUsageView u = ShowCardUsage(card, false);
    EXPECT_EQ(u.occupiedSectors, 5888);
    EXPECT_EQ(u.text, " Occup.: 2.875MB of 15MB");
    EXPECT_EQ(u.FillRight(202), 1 + 200 * 5888 / 30720);
    EXPECT_EQ(ShowCardUsage(card, true).text, " Free: 12.125MB of 15MB");

    // Bounds of a larger ring than the area found never show more than the whole area.
    ss.set_rec_bgn_sectnum(1000);
    ss.set_rec_end_sectnum(1000 + 200 * 256);
    u = ShowCardUsage(card, false);
    EXPECT_EQ(u.text, " Occup.: 15MB of 15MB");
    EXPECT_EQ(u.FillRight(202), 201);
    EXPECT_EQ(ShowCardUsage(card, true).text, " Free: 0B of 15MB");

    ss.set_rec_bgn_sectnum(ss.rec_end_sectnum());
    u = ShowCardUsage(card, false);
    EXPECT_EQ(u.text, " Occup.: 0B of 15MB");
    EXPECT_EQ(u.FillRight(202), 1);
    EXPECT_EQ(ShowCardUsage(card, true).text, " Free: 15MB of 15MB");
}

TEST(InformationDumpTest, UnusedCard) {
    ServiceSector ss;
    InitServiceSector(ss, 15204352, 2097152, 524288, 8);
    EXPECT_EQ(InformationDumpText(ss),
              "rec_bgn/end_sectnum: [-1 : -1]\n == [0ss : 0ss]\n N_sectors_in_rsr = 15204352 = "
              "59392ss\n rsr_sectnum = -1\n serv_label_number = -1\n recstate = ()");
}

}  // namespace
}  // namespace tarvel::card
