// tarvel-cli run as a user runs it, on volumes made with mkfs.fat and mtools.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace tarvel {
namespace {

using test::Cli;
using test::Run;
using test::RunResult;
using test::TempDir;

constexpr uint64_t kMiB = 1 << 20;

const char kUnusedDump[] =
    "rec_bgn/end_sectnum: [-1 : -1]\n == [0ss : 0ss]\n N_sectors_in_rsr = 0 = 0ss\n"
    " rsr_sectnum = -1\n serv_label_number = -1\n recstate = ()\n";

TEST(CliInfoTest, BarePartitionedAndImageDirectory) {
    TempDir dir;
    const std::string bare = dir / "bare.img";
    test::MakeVolume(bare, {64 * kMiB, 32, 1, 0});
    RunResult r = Cli({"info", bare});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Removable media " + bare + " is not marked out!\nVolume 64MB\n" +
                         std::string(36, '=') + "\n" + kUnusedDump);

    const std::string part = dir / "part.img";
    test::MakeVolume(part, {64 * kMiB, 32, 1, 8192});
    test::PutCardFiles(part, 8192, {4 * kMiB, 4 * kMiB});
    r = Cli({"info", part});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find(" Occup.")),
              "Removable media " + part + " is marked out.\nRecords area: 8MB of 64MB\n");

    const std::string image = dir / "image";
    std::filesystem::create_directory(image);
    for (const char* name : {"hc00info.hcf", "hc01info.hcf", "hcpt0000.hcf"}) {
        std::ofstream(image + "/" + name).put('\0');
    }
    std::filesystem::resize_file(image + "/hcpt0000.hcf", 2 * kMiB);
    r = Cli({"info", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', 40)),
              "SD-card image is marked out.\nRecords area: 2MB of 2MB");
}

TEST(CliMediaTest, ListsOnlyFatMediaLines) {
    // Whatever removable devices this machine has: every line is a FAT medium's line.
    RunResult r = Cli({"media"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
        EXPECT_NE(line.find(",  FAT"), std::string::npos) << line;
    }
    EXPECT_EQ(Cli({"media", "extra"}).exitCode, 2);
}

TEST(CliInfoTest, BadInputIsRefusedWithUsageCode) {
    TempDir dir;
    std::filesystem::create_directory(dir / "emptydir");
    std::ofstream(dir / "zero.img");
    {
        std::ofstream f(dir / "random.img", std::ios::binary);
        uint32_t x = 99;
        for (int i = 0; i < 65536; ++i) {
            x = x * 1664525 + 1013904223;
            f.put(static_cast<char>(x >> 24));
        }
    }
    for (const std::string& path :
         {dir / "missing.img", dir / "emptydir", dir / "zero.img", dir / "random.img"}) {
        RunResult r = Cli({"info", path});
        EXPECT_EQ(r.exitCode, 2) << path;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_EQ(Cli({"info"}).exitCode, 2);
    EXPECT_EQ(Cli({"nonsense"}).exitCode, 2);

    // A FAT image cut short still opens: it shows as a card that is not formatted.
    const std::string cut = dir / "cut.img";
    test::MakeVolume(cut, {64 * kMiB, 32, 1, 0});
    std::filesystem::resize_file(cut, 4096);
    RunResult r = Cli({"info", cut});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(" is not formatted!"), std::string::npos) << r.out;
}

TEST(CliRingCommandsTest, ConfirmationWritesAndRefusals) {
    TempDir dir;
    const std::string img = dir / "card.img";
    test::MakeVolume(img, {64 * kMiB, 32, 1, 0});
    test::PutCardFiles(img, 0, {15 * kMiB});

    // Without a terminal and without --yes nothing is written.
    const std::string before = test::FileDigest(img);
    RunResult r = Cli({"clear", img});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(test::FileDigest(img), before);

    r = Cli({"clear", img, "--full", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "The card is clear!\n");
    r = Cli({"recover", img, "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Records recovery attempt made.\n");
    r = Cli({"info", img});
    EXPECT_NE(r.out.find(" == [0ss : 119ss]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("N_sectors_in_rsr = 30720 = 120ss"), std::string::npos) << r.out;

    // A ring that is not cleared has nothing to recover.
    r = Cli({"recover", img, "--yes"});
    EXPECT_EQ(r.exitCode, 1);
    r = Cli({"clear", img, "--yes"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "The card is clear.\n");
    r = Cli({"info", img});
    EXPECT_NE(r.out.find(" == [119ss : 119ss]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Occup.: 0B of 15MB"), std::string::npos) << r.out;

    // A card image directory is never written.
    const std::string image = dir / "image";
    std::filesystem::create_directory(image);
    test::Run(
        {"mcopy", "-i", img, "::HC00INFO.HCF", "::HC01INFO.HCF", "::HCPT0000.HCF", image + "/"});
    const std::string imageBefore = test::FileDigest(image + "/HC00INFO.HCF");
    for (auto args : std::vector<std::vector<std::string>>{{"clear", image, "--yes"},
                                                           {"clear", image, "--full", "--yes"},
                                                           {"recover", image, "--yes"}}) {
        r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
    }
    EXPECT_EQ(test::FileDigest(image + "/HC00INFO.HCF"), imageBefore);
}

}  // namespace
}  // namespace tarvel
