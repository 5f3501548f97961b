// tarvel-cli list, dump, battery, slots and delete-last on cards written by the simulator.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "recsim/scenarios.h"
#include "recsim_test_util.h"

namespace tarvel::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(RecordCli, ListShowsTheRecordsInRingOrder) {
    TempDir dir;
    const std::string path = MakeFatCard(dir, "card.img", 2048);
    const auto expected = WriteScenario(path, {true, false});
    const RunResult r = Cli({"list", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(std::to_string(i) + "\t" + expected[i].linePrefix + ", dur. ", 0),
                  0u)
            << lines[i];
    }
    EXPECT_EQ(lines[1], "1\t[1048575] 2015-10-03_09-03-00, dur. -- h -- min -- s");
    EXPECT_EQ(lines[8], "8\t[000123] 2015-10-03_09-21-00, dur. 0 h 00 min 02 s");
}

TEST(RecordCli, ListStoppedByAnUnknownVersionExitsOne) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    const auto expected = WriteScenario(path, {false, true});
    const RunResult r = Cli({"list", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.out).size(), expected.size());
    EXPECT_FALSE(r.err.empty());
}

TEST(RecordCli, EmptyRingAndBadArguments) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    RunResult r = Cli({"list", path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "No records.\n");
    WriteScenario(path, {});
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"dump", path},
                                               {"dump", path, "--record", "abc"},
                                               {"dump", path, "--record", "9"},
                                               {"battery", path, "--record", "0"},
                                               {"slots", path, "--record", "0", "--first", "3"},
                                               {"list"}}) {
        r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << args.size() << " " << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(RecordCli, DumpsBatteryAndSlots) {
    TempDir dir;
    const std::string path = MakeImageCard(dir, "image");
    WriteScenario(path, {});
    RunResult r = Cli({"dump", path, "--record", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[0], "rsr: [200 : 65]");
    EXPECT_EQ(lines[1], "record #3");
    EXPECT_EQ(lines[15], " imei_sn = -1");
    EXPECT_EQ(lines[16], " imei_sn (HEX) = 0xFFFFFFFF");

    r = Cli({"dump", path, "--record", "2", "--short"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[10], " mi = 6");
    EXPECT_EQ(lines[14], " imei_sn = 1048576");

    TempDir out;
    r = Cli({"battery", path, "--record", "2", "--out", out.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out / "2015-10-03_09-06-00_accum.dat\n");
    std::ifstream in(out / "2015-10-03_09-06-00_accum.dat");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[2,50] > 4,16260");

    r = Cli({"slots", path, "--first", "-1", "--count", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "N_s_s = 256 = 0x00000100, s_s_bgn = 200 = 0x000000C8, s_s_end = 65 = 0x00000041");
    EXPECT_EQ(lines[1].substr(0, 16), "0x000000FF hdr=1");
    EXPECT_EQ(lines[2].substr(0, 16), "0x00000000 hdr=1");
    EXPECT_EQ(Lines(Cli({"slots", path}).out).size(), 129u);
    r = Cli({"slots", path, "--record", "4"});
    EXPECT_EQ(Lines(r.out).size(), 20u);
}

TEST(RecordCli, DeleteLastMovesTheEndBackAndNeverWritesAnImage) {
    TempDir dir;
    const std::string path = MakeFatCard(dir, "card.img");
    WriteScenario(path, {});
    const std::string before = FileDigest(path);
    RunResult r = Cli({"delete-last", path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(FileDigest(path), before);

    r = Cli({"delete-last", path, "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "The last record deleted successfully.\n");
    auto lines = Lines(Cli({"list", path}).out);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.back().rfind("7\t[00ABCDEF] ", 0), 0u);
    EXPECT_EQ(Lines(Cli({"slots", path, "--count", "0"}).out)[0],
              "N_s_s = 256 = 0x00000100, s_s_bgn = 200 = 0x000000C8, s_s_end = 64 = 0x00000040");

    const std::string image = MakeImageCard(dir, "image");
    WriteScenario(image, {});
    const std::string info = FileDigest(image + "/hc00info.hcf");
    r = Cli({"delete-last", image, "--yes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(FileDigest(image + "/hc00info.hcf"), info);

    // A walk that failed leaves the newest record unknown: nothing is deleted.
    const std::string refused = MakeFatCard(dir, "refused.img");
    WriteScenario(refused, {false, true});
    const std::string refusedBefore = FileDigest(refused);
    r = Cli({"delete-last", refused, "--yes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The last record deleting attempt failure!\n");
    EXPECT_EQ(FileDigest(refused), refusedBefore);
}

}  // namespace
}  // namespace tarvel::test
