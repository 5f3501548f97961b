// tarvel-cli settings on volumes made with mkfs.fat and mtools.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "card/card.h"
#include "card/recording_settings.h"
#include "card/service_sector.h"
#include "support/fixtures.h"

namespace tarvel {
namespace {

using test::Cli;
using test::Run;
using test::RunResult;
using test::TempDir;

constexpr uint64_t kMiB = 1 << 20;

constexpr char kFreshSettings[] =
    "Recording quality: High\n"
    "Loop recording: on\n"
    "Date/time overlay: on\n"
    "Audio input: Microphone, AGC off\n"
    "AudioVOX: Disabled\n"
    "Timer 1: off, 2000-01-01, start 00:00, duration 00:00\n"
    "Timer 2: off, 2000-01-01, start 00:00, duration 00:00\n"
    "Timer 3: off, 2000-01-01, start 00:00, duration 00:00\n";

// A marked card whose two service sector copies hold a fresh sector (as after marking)
// with a pattern in timer slot 3.
class SettingsCli : public ::testing::Test {
  protected:
    void SetUp() override {
        card_ = dir_ / "card.img";
        test::MakeVolume(card_, {64 * kMiB, 32, 1, 0});
        test::PutCardFiles(card_, 0, {8 * kMiB});
        card::Card c(card_, false);
        ASSERT_TRUE(c.OpenCardVolume());
        const card::CardState& s = c.State();
        card::InitServiceSector(c.Buffer(), s.AreaSectors, s.StdFileSectors, s.LastFileSectors,
                                s.AreaFileCount());
        const uint8_t slot3[8] = {3, 0x11, 0x22, 0x01, 0x02, 0x33, 0x44, 0x55};
        std::copy(slot3, slot3 + 8, c.Buffer().timer(3));
        ASSERT_TRUE(c.WriteServiceSector());
        fresh_ = c.Buffer();
        info0_ = s.Info0Sector;
        info1_ = s.Info1Sector;
    }

    std::vector<uint8_t> Copy(uint32_t sector) const {
        return test::ReadBytes(card_, uint64_t{sector} * 512, 512);
    }

    TempDir dir_;
    std::string card_;
    card::ServiceSector fresh_;
    uint32_t info0_ = 0;
    uint32_t info1_ = 0;
};

TEST_F(SettingsCli, PrintsTheSettingsAsTheWindowShowsThem) {
    RunResult r = Cli({"settings", card_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kFreshSettings);
    EXPECT_EQ(r.err, "");
}

TEST_F(SettingsCli, ChangesOnlyWhatIsNamedInBothCopies) {
    const std::string before = test::FileDigest(card_);
    RunResult r =
        Cli({"settings", card_, "--quality", "low", "--timer", "1:once:2036-02-29:07:30:01:15"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Recording quality: Low\n"
              "Loop recording: on\n"
              "Date/time overlay: on\n"
              "Audio input: Microphone, AGC off\n"
              "AudioVOX: Disabled\n"
              "Timer 1: once, 2036-02-29, start 07:30, duration 01:15\n"
              "Timer 2: off, 2000-01-01, start 00:00, duration 00:00\n"
              "Timer 3: off, 2000-01-01, start 00:00, duration 00:00\n");

    card::ServiceSector expected = fresh_;
    expected.set_av_quality_level(2);
    const uint8_t timer0[8] = {0x01, 0x30, 0x07, 0x29, 0x02, 0x36, 0x15, 0x01};
    std::copy(timer0, timer0 + 8, expected.timer(0));
    for (uint32_t sector : {info0_, info1_}) {
        const auto bytes = Copy(sector);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.bytes.begin())) << sector;
    }
    // Nothing but the two copies changed: writing back the old sector restores the image.
    card::Card c(card_, false);
    ASSERT_TRUE(c.OpenCardVolume());
    c.Buffer() = fresh_;
    ASSERT_TRUE(c.WriteServiceSector());
    EXPECT_EQ(test::FileDigest(card_), before);

    // Further runs change the rest and read back what the earlier ones left.
    ASSERT_EQ(Cli({"settings", card_, "--timer", "1:once:2036-02-29:07:30:01:15"}).exitCode, 0);
    r = Cli({"settings", card_, "--loop", "off", "--overlay", "off", "--audio", "line", "--vox",
             "9", "--timer", "2:weekly:2023-03-14:23:59:99:59", "--timer",
             "3:daily:2000-01-01:00:00:00:01"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Cli({"settings", card_, "--timer", "1:off", "--audio", "agc"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Recording quality: High\n"
              "Loop recording: off\n"
              "Date/time overlay: off\n"
              "Audio input: Microphone, AGC on\n"
              "AudioVOX: Level 9\n"
              "Timer 1: off, 2036-02-29, start 07:30, duration 01:15\n"
              "Timer 2: weekly (every Tuesday), 2023-03-14, start 23:59, duration 99:59\n"
              "Timer 3: daily, 2000-01-01, start 00:00, duration 00:01\n");
    EXPECT_EQ(Cli({"settings", card_}).out, r.out);
    const auto bytes = Copy(info1_);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 384, bytes.begin() + 416),
              std::vector<uint8_t>({0x00, 0x30, 0x07, 0x29, 0x02, 0x36, 0x15, 0x01,  //
                                    0x03, 0x59, 0x23, 0x14, 0x03, 0x23, 0x59, 0x99,  //
                                    0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00,  //
                                    0x03, 0x11, 0x22, 0x01, 0x02, 0x33, 0x44, 0x55}));
}

TEST_F(SettingsCli, BadValuesAreNamedAndWriteNothing) {
    const std::string before = test::FileDigest(card_);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--quality", "ultra"}, "ultra"},
        {{"--vox", "10"}, "10"},
        {{"--vox", "-1"}, "-1"},
        {{"--loop", "yes"}, "yes"},
        {{"--audio", "usb"}, "usb"},
        {{"--timer", "4:once:2036-02-29:07:30:01:15"}, "4:once"},
        {{"--timer", "0:off"}, "0:off"},
        {{"--timer", "1:once:2023-02-30:07:30:01:15"}, "2023-02-30"},
        {{"--timer", "1:once:1999-12-31:07:30:01:15"}, "1999-12-31"},
        {{"--timer", "1:once:2036-02-29:24:00:01:15"}, "24:00"},
        {{"--timer", "1:once:2036-02-29:07:60:01:15"}, "07:60"},
        {{"--timer", "1:once:2036-02-29:07:30:100:00"}, "100:00"},
        {{"--timer", "1:once:2036-02-29:07:30:99:60"}, "99:60"},
        {{"--timer", "1:monthly:2036-02-29:07:30:01:15"}, "monthly"},
        {{"--timer", "1:once:2036-02-29:07:30"}, "07:30"},
        {{"--timer", "1:off:2036-02-29"}, "1:off"},
        {{"--timer", "1:off", "--timer", "1:once:2036-02-29:07:30:01:15"}, "1:once"},
        // A good value does not make a later bad one pass.
        {{"--quality", "low", "--vox", "x"}, "x"},
    };
    for (const auto& [options, named] : cases) {
        std::vector<std::string> args = {"settings", card_};
        args.insert(args.end(), options.begin(), options.end());
        RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << options.back();
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << options.back();
    }
    // Options the command does not know, and a missing value.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"settings", card_, "--colour", "red"}, {"settings", card_, "--vox"}, {"settings"}}) {
        EXPECT_EQ(Cli(args).exitCode, 2) << args.back();
    }
    EXPECT_EQ(test::FileDigest(card_), before);
}

TEST_F(SettingsCli, RefusedWhereTheWindowIsNotOfferedOrTheWriteFails) {
    // A card image directory: read only.
    const std::string image = dir_ / "image";
    std::filesystem::create_directory(image);
    test::Run(
        {"mcopy", "-i", card_, "::HC00INFO.HCF", "::HC01INFO.HCF", "::HCPT0000.HCF", image + "/"});
    const std::string imageBefore = test::FileDigest(image + "/HC00INFO.HCF");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"settings", image}, {"settings", image, "--quality", "low"}}) {
        RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("read only"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(test::FileDigest(image + "/HC00INFO.HCF"), imageBefore);

    // A card that is not marked out.
    const std::string bare = dir_ / "bare.img";
    test::MakeVolume(bare, {64 * kMiB, 32, 1, 0});
    const std::string bareBefore = test::FileDigest(bare);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"settings", bare}, {"settings", bare, "--vox", "3"}}) {
        RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("not marked out"), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::FileDigest(bare), bareBefore);

    // A card that opens only for reading (immutable: even root cannot write it) shows its
    // settings, and a save says it failed.
    if (test::Run({"chattr", "+i", card_}).exitCode != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    RunResult shown = Cli({"settings", card_});
    RunResult saved = Cli({"settings", card_, "--quality", "low"});
    test::Run({"chattr", "-i", card_});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, kFreshSettings);
    EXPECT_EQ(saved.exitCode, 1);
    // The fixed text, then why, in the system's words.
    EXPECT_EQ(saved.err,
              "Settings were not saved: the card could not be written.\n"
              "tarvel-cli: the card could only be opened for reading: permission refused by the "
              "kernel (Operation not permitted)\n");
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(Cli({"settings", card_}).out, kFreshSettings);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// Two programs on one card: this one shows the card (and may save its settings) while
// another clears it. The save must not bring the cleared records back: it is refused with
// the reason, and goes through once the card was read again. While another program holds
// the card's lock, a write waits a little and then gives up.
TEST_F(SettingsCli, AnotherProgramsWriteIsNeverUndone) {
    card::Card shown(card_, false);
    ASSERT_TRUE(shown.OpenCardVolume());
    {
        card::Card other(card_, false);
        ASSERT_TRUE(other.OpenCardVolume());
        other.Buffer().set_rec_bgn_sectnum(1000);
        other.Buffer().set_rec_end_sectnum(9000);
        ASSERT_TRUE(other.WriteServiceSector());
    }
    ASSERT_TRUE(shown.OpenCardVolume());
    // The other program: a process of its own.
    const RunResult clear = Cli({"clear", card_, "--yes"});
    ASSERT_EQ(clear.exitCode, 0) << clear.err;
    const std::vector<uint8_t> cleared = Copy(info0_);

    card::RecordingSettings settings = card::LoadRecordingSettings(shown.Buffer());
    settings.voxLevel = 5;
    EXPECT_FALSE(card::SaveSettingsToCard(shown, settings));
    EXPECT_EQ(shown.WriteProblem(), card::kChangedMeanwhileText);
    EXPECT_EQ(Copy(info0_), cleared);
    EXPECT_EQ(Copy(info1_), cleared);

    ASSERT_TRUE(shown.OpenCardVolume());
    EXPECT_EQ(shown.Buffer().rec_bgn_sectnum(), shown.Buffer().rec_end_sectnum());
    settings = card::LoadRecordingSettings(shown.Buffer());
    settings.voxLevel = 5;
    EXPECT_TRUE(card::SaveSettingsToCard(shown, settings));
    card::ServiceSector saved;
    const std::vector<uint8_t> bytes = Copy(info0_);
    std::copy(bytes.begin(), bytes.end(), saved.data());
    EXPECT_EQ(saved.rec_bgn_sectnum(), saved.rec_end_sectnum());
    EXPECT_EQ(saved.audio_vox_level(), 5);

    // A program that holds the lock: the command gives up and says so.
    const int fd = ::open(card_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const RunResult locked = Cli({"settings", card_, "--vox", "3"});
    ::close(fd);
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_NE(locked.err.find("another program is writing the card"), std::string::npos)
        << locked.err;
    EXPECT_EQ(Cli({"settings", card_, "--vox", "3"}).exitCode, 0);
}

}  // namespace
}  // namespace tarvel
