// The rescue on cards written by the simulator and then damaged the way cards come back
// from users: formatted over in a computer, marked out anew with a smaller area, info files
// deleted, FAT zeroed, partition table wiped.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

#include "records/rec_list_load.h"
#include "recsim/recsim_test_util.h"
#include "rescue/rescue_scan.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPartition = 8192;

using RecordKey = std::tuple<int32_t, int32_t, std::string>;

std::set<RecordKey> Listed(const std::string& path) {
    card::Card c(path, false);
    EXPECT_TRUE(c.OpenCardVolume());
    records::RecordList list = records::LoadRecordList(c);
    EXPECT_FALSE(list.LoadFailed);
    std::set<RecordKey> keys;
    for (size_t i = 0; i < list.records.size(); ++i) {
        keys.insert({list.records[i].bss_index, list.records[i].ess_index, list.lines[i]});
    }
    return keys;
}

base::Result<rescue::RescueResult> Rescue(const std::string& path,
                                          rescue::ScanMode mode = rescue::ScanMode::Auto) {
    media::DeviceOpenFailure failure;
    auto device = rescue::RescueDevice::Open(path, media::DeviceAccess::DirectOnly, &failure);
    EXPECT_TRUE(device) << media::DeviceOpenFailureText(failure);
    if (!device) {
        return base::Result<rescue::RescueResult>::Failure("cannot open");
    }
    return rescue::ScanCard(*device, mode, nullptr);
}

std::set<RecordKey> Keys(const rescue::RescueResult& result) {
    std::set<RecordKey> keys;
    for (const rescue::FoundRecord& found : result.records) {
        keys.insert({found.record.bss_index, found.record.ess_index, found.line});
    }
    return keys;
}

void ZeroBytes(const std::string& path, uint64_t offset, uint64_t length) {
    WriteBytes(path, offset, std::vector<uint8_t>(static_cast<size_t>(length), 0));
}

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = v << 8 | b[at + static_cast<size_t>(i)];
    }
    return v;
}

// The damages, each done to a copy of a card whose records were listed first.
enum class Damage { FormattedOver, MarkedAnewSmaller, InfoFilesDeleted, FatZeroed, MbrWiped };

void Apply(Damage damage, const std::string& path) {
    const std::string volume = MtoolsImage(path, kPartition);
    switch (damage) {
        case Damage::FormattedOver:
            // A computer's quick format of the whole card: no partition table any more, a
            // new boot sector, FATs and root directory where the old volume began.
            test::Run({"mkfs.fat", "-F", "32", "-s", "1", path});
            break;
        case Damage::MarkedAnewSmaller: {
            ASSERT_EQ(
                test::Run({"mkfs.fat", "-F", "32", "-s", "1", "--offset",
                           std::to_string(kPartition), path, std::to_string((64ull << 20) / 1024)})
                    .exitCode,
                0);
            RunResult r = Cli({"mark", path, "--percent", "30", "--yes"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            break;
        }
        case Damage::InfoFilesDeleted:
            ASSERT_EQ(
                test::Run({"mdel", "-i", volume, "::/HC00INFO.HCF", "::/HC01INFO.HCF"}).exitCode,
                0);
            break;
        case Damage::FatZeroed: {
            const uint64_t base = uint64_t{kPartition} * 512;
            const std::vector<uint8_t> boot = ReadBytes(path, base, 512);
            const uint64_t reserved = Le(boot, 14, 2);
            const uint64_t fats = Le(boot, 16, 1) * Le(boot, 36, 4);
            ZeroBytes(path, base + reserved * 512, fats * 512);
            break;
        }
        case Damage::MbrWiped:
            ZeroBytes(path, 0, 512);
            break;
    }
}

// A 64 MiB FAT32 volume at sector 8192 of a whole-card image, marked with a ring of 256
// slots, holding the simulator's standard records (service sectors only, or with streams).
std::string StandardCard(const TempDir& dir, bool withStream) {
    const std::string path = MakeFatCard(dir, "card.img", kPartition);
    WriteScenario(path, {withStream, false});
    return path;
}

TEST(Rescue, FindsTheListedRecordsAfterEveryDamage) {
    TempDir dir;
    const std::string original = StandardCard(dir, false);
    const std::set<RecordKey> listed = Listed(original);
    ASSERT_EQ(listed.size(), 9u);
    const struct {
        Damage damage;
        const char* name;
        rescue::FoundBy foundBy;
    } cases[] = {
        {Damage::FormattedOver, "formatted over", rescue::FoundBy::RecordRing},
        {Damage::MarkedAnewSmaller, "marked anew", rescue::FoundBy::RecordRing},
        {Damage::InfoFilesDeleted, "info files deleted", rescue::FoundBy::RecordRing},
        {Damage::FatZeroed, "FAT zeroed", rescue::FoundBy::CardRing},
        {Damage::MbrWiped, "partition table wiped", rescue::FoundBy::RecordRing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "damaged.img";
        fs::remove(path);
        ASSERT_TRUE(test::Run({"cp", "--sparse=always", original, path}).exitCode == 0);
        Apply(c.damage, path);
        const std::string digest = FileDigest(path);

        auto found = Rescue(path);
        ASSERT_TRUE(found.Ok()) << found.outcome.message;
        EXPECT_EQ(Keys(*found.value), listed);
        ASSERT_EQ(found.value->rings.size(), 1u);
        EXPECT_EQ(found.value->rings[0].slotCount, 256u);
        EXPECT_EQ(found.value->rings[0].foundBy, c.foundBy);
        EXPECT_FALSE(found.value->figures.sequential);
        // One sector per slot, and the few stretches that told the ring.
        EXPECT_LE(found.value->figures.slotEndsRead, 256u);

        // Reading every sector finds the same.
        auto scanned = Rescue(path, rescue::ScanMode::Sequential);
        ASSERT_TRUE(scanned.Ok());
        EXPECT_EQ(Keys(*scanned.value), listed);
        EXPECT_EQ(scanned.value->rings.at(0).foundBy, rescue::FoundBy::SequentialScan);

        EXPECT_EQ(FileDigest(path), digest);
    }
}

// A card that dies half way: every read from the middle on fails. The scan gives each dead
// stretch up after a short run of failed reads instead of trying its sectors one by one,
// finds what lies before, and counts what it could not read.
TEST(Rescue, ADyingCardEndsSoonAndCountsWhatItCouldNotRead) {
    TempDir dir;
    const std::string path = StandardCard(dir, false);
    const std::set<RecordKey> listed = Listed(path);
    const uint64_t size = fs::file_size(path);
    for (const rescue::ScanMode mode : {rescue::ScanMode::Sequential, rescue::ScanMode::Auto}) {
        SCOPED_TRACE(mode == rescue::ScanMode::Sequential ? "every sector" : "known ring");
        rescue::rescue_testing::SetUnreadableFrom(size / 2);
        auto found = Rescue(path, mode);
        rescue::rescue_testing::SetUnreadableFrom(std::nullopt);
        ASSERT_TRUE(found.Ok()) << found.outcome.message;
        const rescue::ScanFigures& f = found.value->figures;
        EXPECT_GT(f.unreadableSectors, 0u);
        EXPECT_LE(f.unreadableSectors, size / 2 / 512);
        // Sector by sector this was some 65,000 failed reads.
        EXPECT_LT(f.readCalls, 2000u);
        // What it found are listed records, or the pieces of them that could be read: each
        // carries the start of a listed record ("[000123] 2015-10-03_09-12-00, ...").
        std::set<std::string> starts;
        for (const RecordKey& key : listed) {
            starts.insert(std::get<2>(key).substr(0, 28));
        }
        EXPECT_FALSE(found.value->records.empty());
        for (const RecordKey& key : Keys(*found.value)) {
            EXPECT_TRUE(starts.count(std::get<2>(key).substr(0, 28))) << std::get<2>(key);
        }
    }
}

TEST(Rescue, AnIntactCardListsInTheRecordsListsOrder) {
    TempDir dir;
    const std::string path = StandardCard(dir, false);
    card::Card c(path, false);
    ASSERT_TRUE(c.OpenCardVolume());
    const records::RecordList list = records::LoadRecordList(c);
    auto found = Rescue(path);
    ASSERT_TRUE(found.Ok());
    ASSERT_EQ(found.value->records.size(), list.records.size());
    for (size_t i = 0; i < list.records.size(); ++i) {
        EXPECT_EQ(found.value->records[i].line, list.lines[i]) << i;
        EXPECT_EQ(found.value->records[i].record.bss.bytes, list.records[i].bss.bytes) << i;
        EXPECT_EQ(found.value->records[i].record.ess.bytes, list.records[i].ess.bytes) << i;
    }
    EXPECT_EQ(found.value->rings.at(0).foundBy, rescue::FoundBy::CardRing);
    EXPECT_FALSE(rescue::RecordsOutsideMarking(c));
}

// Records whose slots were overwritten end where the continuity rule ends them, and a
// service sector of a newer recorder is passed over, not taken for a record.
TEST(Rescue, OverwrittenSlotsEndRecordsAndNothingIsInvented) {
    TempDir dir;
    const std::string path = MakeFatCard(dir, "card.img", kPartition);
    {
        auto recorder = OpenRecorder(path);
        recsim::RecordSpec spec;
        spec.firstSlot = 10;
        spec.slots = 30;
        ASSERT_TRUE(recorder->WriteRecord(spec));
        // A later record over the middle of the first one.
        spec.firstSlot = 20;
        spec.slots = 5;
        spec.startrec_cycles = 5'000'000'000;
        spec.day = 4;
        ASSERT_TRUE(recorder->WriteRecord(spec));
        // A slot whose end was overwritten by data: no signature there.
        card::ServiceSector blank;
        ASSERT_TRUE(recorder->WriteSlotServiceSector(35, blank));
        // A newer recorder's slot.
        card::ServiceSector newer;
        ASSERT_TRUE(recorder->ReadSlotServiceSector(37, newer));
        newer.set_ss_version(204);
        ASSERT_TRUE(recorder->WriteSlotServiceSector(37, newer));
    }
    Apply(Damage::FormattedOver, path);
    auto found = Rescue(path);
    ASSERT_TRUE(found.Ok());
    std::vector<std::pair<int32_t, int32_t>> slots;
    for (const auto& r : found.value->records) {
        slots.push_back({r.record.bss_index, r.record.ess_index});
    }
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {10, 19}, {20, 24}, {25, 34}, {36, 36}, {38, 39}};
    EXPECT_EQ(slots, expected);
    EXPECT_EQ(found.value->figures.newerVersionSectors, 1u);
}

class RescueCli : public testing::Test {
  protected:
    // Two records with streams and one that wraps from the ring's last slot to slot 0.
    void MakeCard() {
        card_ = MakeFatCard(dir_, "card.img", kPartition);
        auto recorder = OpenRecorder(card_);
        recsim::RecordSpec spec;
        spec.media = recsim::SharedMedia(352, 288);
        spec.firstSlot = 5;
        spec.slots = 4;
        ASSERT_TRUE(recorder->WriteRecord(spec));
        spec.firstSlot = 10;
        spec.slots = 6;
        spec.day = 4;
        ASSERT_TRUE(recorder->WriteRecord(spec));
        spec.firstSlot = 252;
        spec.slots = 7;
        spec.day = 5;
        ASSERT_TRUE(recorder->WriteRecord(spec));
    }
    std::string Frames(const std::string& movie) {
        RunResult r = test::Run({"ffmpeg", "-v", "error", "-i", movie, "-map", "0", "-c", "copy",
                                 "-f", "framemd5", "-"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    TempDir dir_;
    std::string card_;
};

TEST_F(RescueCli, AQuickFormattedCardConvertsAsItDidBefore) {
    MakeCard();
    const std::string before = dir_ / "before";
    const std::string after = dir_ / "after";
    fs::create_directory(before);
    fs::create_directory(after);
    RunResult r = Cli({"convert", card_, "--out", before});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> movies = test::MoviesIn(before);
    ASSERT_EQ(movies.size(), 3u);
    EXPECT_EQ(Cli({"info", card_}).out.find(rescue::kRecordsOutsideMarkingText), std::string::npos);

    Apply(Damage::FormattedOver, card_);
    const std::string digest = FileDigest(card_);
    r = Cli({"info", card_});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(" is not marked out!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\n") + rescue::kRecordsOutsideMarkingText + "\n"),
              std::string::npos)
        << r.out;

    r = Cli({"rescue", card_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("0\t[000123] 2015-10-03_09-05-00, dur. "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("slots 252-2 of the ring of 256 slots"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("by the slot ends of a ring named in its record service sectors"),
              std::string::npos);

    r = Cli({"rescue", card_, "--out", after});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::MoviesIn(after), movies);
    for (const std::string& movie : movies) {
        SCOPED_TRACE(movie);
        EXPECT_EQ(Frames(after + "/" + movie), Frames(before + "/" + movie));
        EXPECT_EQ(Cli({"verify", after + "/" + movie}).exitCode, 0);
        // Rescued movies carry the same track beside them.
        const std::string track = movie.substr(0, movie.size() - 4) + ".gpx";
        ASSERT_TRUE(fs::exists(after + "/" + track));
        EXPECT_EQ(FileDigest(after + "/" + track), FileDigest(before + "/" + track));
    }
    // Only the named record, and the JSON form.
    fs::remove_all(after);
    fs::create_directory(after);
    r = Cli({"rescue", card_, "--out", after, "--record", "2", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::MoviesIn(after), std::vector<std::string>{"2015-10-05_09-05-00.mp4"});
    EXPECT_NE(r.out.find("\"movies\": [\n    \"" + after + "/2015-10-05_09-05-00.mp4\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(FileDigest(card_), digest);
}

TEST_F(RescueCli, ABlankCardHasNoRecords) {
    const std::string path = dir_ / "blank.img";
    MakeVolume(path, VolumeSpec{64ull << 20, 32, 1, kPartition});
    RunResult r = Cli({"rescue", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "No records.\n");
    EXPECT_EQ(Cli({"info", path}).out.find(rescue::kRecordsOutsideMarkingText), std::string::npos);
    auto found = Rescue(path);
    ASSERT_TRUE(found.Ok());
    EXPECT_TRUE(found.value->figures.sequential);
    EXPECT_TRUE(found.value->records.empty());
}

TEST_F(RescueCli, BadUsageChangesNothing) {
    MakeCard();
    const std::string out = dir_ / "out";
    fs::create_directory(out);
    const std::vector<std::vector<std::string>> usage = {
        {"rescue"},
        {"rescue", dir_ / "missing.img"},
        {"rescue", dir_.path()},  // a card image directory holds no card
        {"rescue", card_, "--record", "0"},
        {"rescue", card_, "--out", out, "--record", "x"},
        {"rescue", card_, "--out", out, "--record", "3"},
        {"rescue", card_, "--out", dir_ / "missing"},
    };
    for (const auto& args : usage) {
        RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << r.err;
    }
    EXPECT_TRUE(fs::is_empty(out));
}

// A stop keeps the records found so far and fails the command, as a stopped walk does.
TEST_F(RescueCli, AStoppedScanKeepsWhatItFound) {
    MakeCard();
    // The card's records in its first 68 MiB, then 16 GiB that hold nothing: read through
    // whole, since nothing tells where the records are.
    fs::resize_file(card_, 16ull << 30);
    {
        media::DeviceOpenFailure failure;
        auto device = rescue::RescueDevice::Open(card_, media::DeviceAccess::DirectOnly, &failure);
        ASSERT_TRUE(device);
        rescue::RescueScanJob scan(device, rescue::ScanMode::Sequential);
        while (scan.Job().ProgressDone() < (256 << 20) && !scan.Job().Ended()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        scan.Job().RequestStop();
        scan.Job().WaitForEnd();
        ASSERT_TRUE(scan.Job().Result().IsStopped());
        const rescue::RescueResult result = scan.Result();
        // The records the scan had passed, ended by the next slot it saw; the one that
        // runs over the ring's end was still being followed at its last slot and is left out
        // (its part from slot 0 on was seen whole before, and stays). Ring order from the slot
        // after the card's own BeginSlot, as the records list has it.
        std::vector<std::pair<int32_t, int32_t>> slots;
        for (const auto& found : result.records) {
            slots.push_back({found.record.bss_index, found.record.ess_index});
        }
        const std::vector<std::pair<int32_t, int32_t>> expected = {{5, 8}, {10, 15}, {0, 2}};
        EXPECT_EQ(slots, expected);
        EXPECT_TRUE(scan.Job().TimeLeft().has_value());
    }
    // Ctrl+C on the command.
    fs::remove(card_);
    ASSERT_EQ(test::Run({"truncate", "-s", "64G", card_}).exitCode, 0);
    RunResult r = test::Run(
        {"timeout", "--preserve-status", "-s", "INT", "0.5", TARVEL_CLI, "rescue", card_});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "No records.\n");
    EXPECT_NE(r.err.find("the rescue scan was stopped"), std::string::npos) << r.err;
}

// The movies may not go onto the card being rescued: a file system mounted from it, named as
// the image file or as the loop device behind the mount. (A card whose one file system is
// ext2 stands in for one mounted as FAT, which not every kernel here mounts.)
TEST_F(RescueCli, RefusesAnOutputDirectoryOnTheCard) {
    const std::string image = dir_ / "card.ext2";
    const std::string mnt = dir_ / "mnt";
    fs::create_directory(mnt);
    ASSERT_EQ(test::Run({"truncate", "-s", "16M", image}).exitCode, 0);
    if (::geteuid() != 0 || test::Run({"mkfs.ext2", "-q", image}).exitCode != 0 ||
        test::Run({"mount", "-o", "loop", image, mnt}).exitCode != 0) {
        GTEST_SKIP() << "needs root, mkfs.ext2 and loop mounts";
    }
    const std::string device = test::Run({"findmnt", "-n", "-o", "SOURCE", mnt}).out;
    for (const std::string& card : {image, device.substr(0, device.find('\n'))}) {
        SCOPED_TRACE(card);
        RunResult r = Cli({"rescue", card, "--out", mnt});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("lies on the card being rescued"), std::string::npos) << r.err;
    }
    test::Run({"umount", mnt});
    // The directory that holds the image file is fine.
    EXPECT_EQ(Cli({"rescue", image, "--out", dir_.path()}).exitCode, 0);
}

}  // namespace
}  // namespace tarvel::test
