// tarvel-cli on damaged cards and odd inputs: every command ends within its time bound with
// a clear status, and the commands that must not write leave the card as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "media/bytes.h"
#include "recsim/recsim_test_util.h"
#include "support/damage.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

constexpr int kTimedOut = 124;

// tarvel-cli under a time bound: a hang shows as exit 124.
RunResult Cli(std::vector<std::string> args, int seconds = 60) {
    args.insert(args.begin(), {"timeout", "-k", "5", std::to_string(seconds), TARVEL_CLI});
    return test::Run(args);
}

size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Byte offset of area sector `sector` in the card image `image` made by MakeFatCard (the
// area files lie in consecutive clusters there).
uint64_t AreaSectorOffset(const std::string& image, uint64_t sector) {
    test::VolumeDamage d(image);
    const uint64_t entry = d.EntryOffset("HCPT0000HCF");
    EXPECT_NE(entry, 0u);
    const auto e = test::ReadBytes(image, entry, 32);
    const uint32_t cluster = GetLe16(e.data() + 26) | (uint32_t{GetLe16(e.data() + 20)} << 16);
    return d.ClusterOffset(cluster) + sector * 512;
}

uint32_t AreaFirstCluster(const std::string& image) {
    test::VolumeDamage d(image);
    const auto e = test::ReadBytes(image, d.EntryOffset("HCPT0000HCF"), 32);
    return GetLe16(e.data() + 26) | (uint32_t{GetLe16(e.data() + 20)} << 16);
}

// N_sectors_in_rsr of a record service sector.
constexpr uint64_t kRingLengthField = 104;

void WriteOneRecord(const std::string& card, uint32_t firstSlot, uint32_t slots) {
    auto recorder = test::OpenRecorder(card);
    ASSERT_TRUE(recorder);
    recsim::RecordSpec params;
    params.media = recsim::SharedMedia(352, 288);
    params.firstSlot = firstSlot;
    params.slots = slots;
    std::string error;
    ASSERT_TRUE(recorder->WriteRecord(params, &error)) << error;
}

TEST(DamagedCli, ConvertReportsAStoppedWalkAsListDoes) {
    test::TempDir dir;
    const std::string card = test::MakeImageCard(dir, "image");
    WriteOneRecord(card, 2, 3);
    {
        // A record of an unknown service sector version stops the walk.
        auto recorder = test::OpenRecorder(card);
        recsim::RecordSpec params;
        params.firstSlot = 8;
        params.slots = 2;
        params.ss_version = 204;
        ASSERT_TRUE(recorder->WriteRecord(params));
    }
    const std::string out = dir / "out";
    fs::create_directory(out);
    RunResult list = Cli({"list", card});
    ASSERT_EQ(list.exitCode, 1);
    const size_t found = LineCount(list.out);
    ASSERT_GT(found, 0u);

    // A record found before the stop is converted, and the stop still fails the command.
    RunResult r = Cli({"convert", card, "--out", out, "--record", "0"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(LineCount(r.out), 1u) << r.out;
    EXPECT_NE(r.err.find("stopped early"), std::string::npos) << r.err;
    // A record past the stop is no bad input: the walk stopped before it.
    r = Cli({"convert", card, "--out", out, "--record", std::to_string(found)});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("stopped early"), std::string::npos) << r.err;
    r = Cli({"dump", card, "--record", std::to_string(found)});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    r = Cli({"dump", card, "--record", "0"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(r.out.empty());
}

TEST(DamagedCli, FifosAreRefusedNotWaitedFor) {
    test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunResult r = Cli({"info", fifo}, 20);
    EXPECT_NE(r.exitCode, kTimedOut);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // Said for what it is, as for a character device.
    EXPECT_EQ(r.err, "tarvel-cli: " + fifo +
                         ": cannot open: it is a FIFO, not a disk image file or block device\n");
    EXPECT_EQ(Cli({"rescue", "/dev/zero"}, 20).err,
              "tarvel-cli: /dev/zero: cannot open: it is a character device, not a disk image "
              "file or block device\n");
    r = Cli({"verify", fifo}, 20);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out.rfind("FAIL " + fifo, 0), 0u) << r.out;

    // An image directory whose second area file is a FIFO.
    const std::string card = test::MakeImageCard(dir, "image");
    WriteOneRecord(card, 120, 10);  // runs into the second file
    fs::remove(card + "/hcpt0001.hcf");
    ASSERT_EQ(::mkfifo((card + "/hcpt0001.hcf").c_str(), 0600), 0);
    const std::string out = dir / "out";
    fs::create_directory(out);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"info", card}, {"list", card}, {"slots", card}, {"convert", card, "--out", out}}) {
        r = Cli(args, 20);
        EXPECT_NE(r.exitCode, kTimedOut) << args[0];
        EXPECT_GE(r.exitCode, 0) << args[0];
        EXPECT_LE(r.exitCode, 2) << args[0] << ": " << r.err;
    }
}

// A record that wraps round the ring, whose last service sector claims a ring of 16.7 million
// slots: the record is still no longer than the ring.
TEST(DamagedCli, ARecordIsNeverLongerThanTheRing) {
    test::TempDir dir;
    const std::string card = test::MakeImageCard(dir, "image");
    WriteOneRecord(card, 254, 4);  // slots 254, 255, 0, 1
    const uint64_t ess = 1 * 256 + 255;
    test::WriteBytes(card + "/hcpt0000.hcf", ess * 512 + kRingLengthField,
                     {0x00, 0xFF, 0xFF, 0xFF});
    const std::string out = dir / "out";
    fs::create_directory(out);
    RunResult r = Cli({"battery", card, "--record", "0", "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(r.out.substr(0, r.out.size() - 1));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LineCount(text), 4u);
    r = Cli({"slots", card, "--record", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The track bar of a four-slot record ends at 3.
    r = Cli({"convert", card, "--out", out, "--record", "0", "--range", "0:4"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    r = Cli({"convert", card, "--out", out, "--record", "0", "--range", "0:3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// An area of more than 2^31 sectors (two sparse files of 600 GiB) with a record in its last
// slots: the conversion and the range conversion work there as anywhere else.
TEST(DamagedCli, AreasOfMoreThanTwoToTheThirtyOneSectorsConvert) {
    test::TempDir dir;
    const std::string card = test::MakeImageCard(dir, "image", {600 << 10, 600 << 10});
    const uint32_t ringSlots = 2 * (600u << 10) * 2048 / 256;
    WriteOneRecord(card, ringSlots - 4, 3);
    const std::string out = dir / "out";
    fs::create_directory(out);
    RunResult r = Cli({"list", card});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(LineCount(r.out), 1u) << r.out;
    r = Cli({"convert", card, "--out", out, "--record", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(LineCount(r.out), 1u);
    r = Cli({"convert", card, "--out", out, "--record", "0", "--range", "0:2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(LineCount(r.out), 1u);
    r = Cli({"verify", r.out.substr(0, r.out.size() - 1)});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

struct Damage {
    const char* what;
    std::function<void(const std::string& image)> apply;
};

// Every command that does not change the card, on cards damaged in the ways users bring
// them: each ends with a status of its own within its bound, and the card is unchanged.
TEST(DamagedCli, ReadOnlyCommandsLeaveDamagedCardsAsTheyWere) {
    const Damage damages[] = {
        {"hc00info.hcf at cluster 0",
         [](const std::string& i) { test::VolumeDamage(i).SetEntryCluster("HC00INFOHCF", 0); }},
        {"hc01info.hcf past the last cluster",
         [](const std::string& i) {
             test::VolumeDamage(i).SetEntryCluster("HC01INFOHCF", 0x0FFFFFF0);
         }},
        {"sectors per cluster 3",
         [](const std::string& i) { test::VolumeDamage(i).SetBootField(13, 3, 1); }},
        {"huge total sector count",
         [](const std::string& i) { test::VolumeDamage(i).SetBootField(32, 0xFFFFFFFF, 4); }},
        {"looping root directory chain",
         [](const std::string& i) {
             test::VolumeDamage d(i);
             d.SetFatEntry(d.RootCluster(), d.RootCluster());
         }},
        {"looping area file chain",
         [](const std::string& i) {
             const uint32_t c = AreaFirstCluster(i);
             test::VolumeDamage(i).SetFatEntry(c + 40, c + 2);
         }},
        {"record service sector with a garbage ring length",
         [](const std::string& i) {
             test::WriteBytes(i, AreaSectorOffset(i, 2 * 256 + 255) + kRingLengthField,
                              {0x00, 0xFF, 0xFF, 0xFF});
         }},
        {"record stream cut by zeros",
         [](const std::string& i) {
             test::WriteBytes(i, AreaSectorOffset(i, 300), std::vector<uint8_t>(4096, 0));
         }},
    };
    test::TempDir dir;
    const std::string pristine = dir / "pristine.img";
    {
        const std::string made = test::MakeFatCard(dir, "pristine.img");
        WriteOneRecord(made, 0, 3);
    }
    const std::string out = dir / "out";
    fs::create_directory(out);
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        const std::string image = dir / "card.img";
        fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
        damage.apply(image);
        const std::string before = test::FileDigest(image);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"info", image},
                 {"list", image},
                 {"slots", image},
                 {"slots", image, "--record", "0"},
                 {"dump", image, "--record", "0"},
                 {"settings", image},
                 {"battery", image, "--record", "0", "--out", out},
                 {"convert", image, "--out", out, "--record", "0"},
                 {"convert", image, "--out", out, "--record", "0", "--range", "1:2"}}) {
            const RunResult r = Cli(args);
            EXPECT_GE(r.exitCode, 0) << args[0] << " " << args.size();
            EXPECT_LE(r.exitCode, 2) << args[0] << " " << args.size() << ": " << r.err;
        }
        EXPECT_EQ(test::FileDigest(image), before);
    }
}

}  // namespace
}  // namespace tarvel
